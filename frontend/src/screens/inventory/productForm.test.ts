import { describe, expect, it } from 'vitest';
import { emptyVariant, productFormValues, validateProductForm, variantsToRemove, type ProductFormValues } from './productForm';

const form = (over: Partial<ProductFormValues> = {}): ProductFormValues => ({
  ...productFormValues(null, true),
  name: 'Tee',
  ...over,
});

describe('product form', () => {
  it.each([
    { name: 'valid', f: form(), errors: [] },
    { name: 'blank name', f: form({ name: '  ' }), errors: ['name'] },
    { name: 'no variants', f: form({ variants: [] }), errors: ['variants'] },
    {
      name: 'bad variant fields',
      f: form({ variants: [{ ...emptyVariant(true), name: '', price: -1, quantity: 1.5 }] }),
      errors: ['variants.0.name', 'variants.0.price', 'variants.0.quantity'],
    },
    {
      name: 'the same SKU twice, any case',
      f: form({ variants: [{ ...emptyVariant(true), sku: 'TEE-1' }, { ...emptyVariant(true), name: 'L', sku: 'tee-1 ' }] }),
      errors: ['variants.1.sku'],
    },
    {
      name: 'blank SKUs may repeat',
      f: form({ variants: [emptyVariant(true), { ...emptyVariant(true), name: 'L' }] }),
      errors: [],
    },
  ])('$name', ({ f, errors }) => {
    expect(Object.keys(validateProductForm(f)).sort()).toEqual([...errors].sort());
  });

  it('removes the stored variants the form no longer lists', () => {
    const product = {
      id: 1,
      name: 'Tee',
      category: '',
      base_price: 10,
      slug: '',
      description: '',
      images: [],
      variants: [10, 11, 12].map((id) => ({ id, product_id: 1, name: `v${id}`, sku: '', price: 10, cost_price: 0, quantity: 0, track_inventory: true, is_available: true, updated_at: '', stock_counted_at: '' })),
    };
    const values = productFormValues(product, true);
    values.variants = values.variants.filter((v) => v.id !== 11);
    values.variants.push(emptyVariant(true));
    expect(variantsToRemove(product, values)).toEqual([11]);
  });
});
