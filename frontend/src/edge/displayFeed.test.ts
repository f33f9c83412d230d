import { describe, expect, it } from 'vitest';
import { displayCart } from './displayFeed';
import { computeTotals } from '../pos/payment';
import type { CartLine } from '../pos/cart';

const line = (over: Partial<CartLine>): CartLine => ({
  productId: 1,
  variantId: 10,
  name: 'Soap',
  variantName: 'Default',
  sku: 'SOAP-1',
  price: 450,
  quantity: 2,
  ...over,
});

describe('displayCart', () => {
  it('is null for an empty cart, so the display welcomes the next shopper', () => {
    expect(displayCart([], computeTotals([], 0, 0), 0, null)).toBeNull();
  });

  it('carries each line, the totals and the customer as the display page reads them', () => {
    const lines = [line({}), line({ productId: 2, variantId: 20, name: 'Rice', variantName: '5kg', sku: '', price: 7200, quantity: 1 })];
    const totals = computeTotals(lines, 100, 7.5);
    const cart = displayCart(lines, totals, 7.5, { id: 3, name: 'Ada' });
    expect(cart).toEqual({
      items: [
        { product_id: 1, variant_id: 10, qty: 2, unit_price: 450, name: 'Soap', sku: 'SOAP-1' },
        { product_id: 2, variant_id: 20, qty: 1, unit_price: 7200, name: 'Rice - 5kg', sku: '' },
      ],
      subtotal: totals.subtotal,
      total: totals.total,
      discount: 100,
      tax: totals.vat,
      taxRate: 7.5,
      customerName: 'Ada',
    });
  });
});
