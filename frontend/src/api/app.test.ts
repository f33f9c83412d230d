import { describe, expect, it } from 'vitest';
import { productsFromTillCatalogue } from './app';

describe("the till's compact catalogue", () => {
  it('rebuilds products with their variants in order, and skips variants of unknown products', () => {
    const products = productsFromTillCatalogue({
      products: [
        [2, 'Bottled Water', 'Drinks', 250],
        [1, 'Cotton Tee', 'Clothing', 4000],
      ],
      variants: [
        [10, 1, 'Large', 'TEE-L', 4200, 3, true, true],
        [11, 1, 'Small', 'TEE-S', 0, 0, true, false],
        [12, 2, 'Standard', 'WAT-050', 250, 40, false, true],
        [13, 9, 'Orphan', 'X', 1, 1, false, true],
      ],
    });
    expect(products.map((p) => [p.name, p.variants?.map((v) => v.sku)])).toEqual([
      ['Bottled Water', ['WAT-050']],
      ['Cotton Tee', ['TEE-L', 'TEE-S']],
    ]);
    expect(products[1]!.variants![1]).toEqual({
      id: 11,
      product_id: 1,
      name: 'Small',
      sku: 'TEE-S',
      price: 0,
      cost_price: 0,
      quantity: 0,
      track_inventory: true,
      is_available: false,
      updated_at: '',
      stock_counted_at: '',
    });
    expect(productsFromTillCatalogue({ products: null, variants: null })).toEqual([]);
  });
});
