import { describe, expect, it } from 'vitest';
import type { Product, ProductVariant } from '../api/app';
import { Catalogue, money } from './catalogue';

const variant = (id: number, name: string, sku: string, extra: Partial<ProductVariant> = {}): ProductVariant => ({
  id,
  product_id: 0,
  name,
  sku,
  price: 100,
  cost_price: 0,
  quantity: 5,
  track_inventory: true,
  is_available: true,
  updated_at: '',
  stock_counted_at: '',
  ...extra,
});
const products: Product[] = [
  { id: 1, name: 'Long Grain Rice', category: 'Food', base_price: 0, slug: '', description: '', images: [], variants: [variant(10, '5kg', 'RICE-5'), variant(11, '10kg', 'RICE-10')] },
  { id: 2, name: 'Bar Soap', category: 'Home', base_price: 0, slug: '', description: '', images: [], variants: [variant(20, 'Standard', ' soap-1 ', { quantity: 0 })] },
  { id: 3, name: 'Rice Cakes', category: 'Snacks', base_price: 0, slug: '', description: '', images: [], variants: [variant(30, 'Pack', 'RC', { is_available: false })] },
];
const ids = (c: Catalogue, q: string, cat: string | null = null) => c.search(q, cat).tiles.map((t) => t.variant.id);

describe('till catalogue', () => {
  it.each([
    ['', null, [10, 11, 20, 30]],
    ['  RICE ', null, [10, 11, 30]], // name, any case, outer spaces
    ['rice 10', null, [11]], // every word, in name, variant or SKU
    ['food', null, [10, 11]], // category text
    ['soap-1', null, [20]],
    ['rice', 'Snacks', [30]],
    ['', 'Home', [20]],
    ['nothing', null, []],
  ])('search %j in %s', (q, cat, want) => {
    expect(ids(new Catalogue(products), q, cat)).toEqual(want);
  });

  it('marks sold out tiles', () => {
    const c = new Catalogue(products);
    expect(c.tiles.filter((t) => t.soldOut).map((t) => t.variant.id)).toEqual([20, 30]);
  });

  it('narrows the previous result only when the new search is narrower', () => {
    const c = new Catalogue(products);
    // Each step against a fresh search over everything: a wrongly reused result shows here.
    const steps: [string, string | null][] = [['r', null], ['ri', null], ['ric', 'Food'], ['ric', null], ['rice 5', null], ['soap', null], ['s', 'Home'], ['', null]];
    let previous = c.search('', null);
    for (const [q, cat] of steps) {
      previous = c.search(q, cat, previous);
      expect(previous.tiles.map((t) => t.variant.id), `${q} ${cat}`).toEqual(ids(c, q, cat));
    }
  });

  it('finds a tile by its exact SKU, case and outer spaces ignored', () => {
    const c = new Catalogue(products);
    expect(c.findBySku('rice-10')?.variant.id).toBe(11);
    expect(c.findBySku(' SOAP-1')?.variant.id).toBe(20);
    expect(c.findBySku('RICE')).toBeUndefined();
    expect(c.findBySku('  ')).toBeUndefined();
  });
});

describe('money', () => {
  it.each([
    [1500, '₦1,500.00'],
    [0.5, '₦0.50'],
    [-50, '-₦50.00'],
    [-0.001, '₦0.00'], // rounds to nothing: no minus sign
    [Number.NaN, '₦0.00'],
  ])('%d reads %s', (n, want) => {
    expect(money(n)).toBe(want);
  });
});
