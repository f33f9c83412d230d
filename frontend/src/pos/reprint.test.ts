import { describe, expect, it } from 'vitest';
import { reprintLines, reprintPayment, reprintReceipt, type ReplacementRecord, type SaleRecord } from './reprint';

const sale = (over: Partial<SaleRecord> = {}): SaleRecord => ({
  id: '2f1e0d9c-8b7a-4654-9321-0fedcba98765',
  created_at: '2026-03-01T09:30:00Z',
  customer_name: '',
  sales_rep_name: 'ada',
  payment_method: 'cash',
  status: 'Completed',
  subtotal: 6000,
  discount: 0,
  vat: 0,
  total_amount: 6000,
  items: [
    { product_name: 'Tee', variant_name: 'Large', quantity: 2, returned_quantity: 0, price: 2500 },
    { product_name: 'Cap', variant_name: '', quantity: 1, returned_quantity: 0, price: 1000 },
  ],
  ...over,
});

const swapped = sale({
  status: 'Exchanged',
  items: [
    { product_name: 'Tee', variant_name: 'Large', quantity: 2, returned_quantity: 1, price: 2500 },
    { product_name: 'Cap', variant_name: '', quantity: 1, returned_quantity: 1, price: 1000 },
  ],
});
const replacements: ReplacementRecord[] = [
  { product_name: 'Tee', variant_name: 'Medium', quantity: 1, unit_price: 2400 },
  { product_name: '', variant_name: '', quantity: 2, unit_price: 300 },
];

describe('reprinted receipt', () => {
  it('numbers a plain UUID sale "INV-" and its first eight characters, and keeps INV-/EXC- numbers', () => {
    expect(reprintReceipt(sale(), [], { storeName: 'S' }).number).toBe('INV-2f1e0d9c');
    expect(reprintReceipt(sale({ id: 'EXC-00042' }), [], { storeName: 'S' }).number).toBe('EXC-00042');
  });

  it('marks returned units and lists replacements as their own lines', () => {
    expect(reprintLines(swapped, replacements).map((l) => [l.name, l.variantName, l.quantity, l.lineTotal])).toEqual([
      ['Tee', '[SWAPPED -1] • Large (1 kept)', 1, 2500],
      ['Cap', '[SWAPPED -1]', 0, 0],
      ['Tee', '[REPLACEMENT +1] • Medium', 1, 2400],
      ['Replacement Item', '[REPLACEMENT +2]', 2, 600],
    ]);
  });

  it.each([
    { name: 'untouched sale', s: sale(), r: [], subtotal: 6000, total: 6000, payment: 'cash' },
    // returned 2500 + 1000, replacements 2400 + 600
    { name: 'exchange', s: swapped, r: replacements, subtotal: 5500, total: 5500, payment: 'cash (REVISED)' },
    { name: 'refund only', s: { ...swapped, status: 'Partially Refunded' }, r: [], subtotal: 2500, total: 2500, payment: 'cash (REVISED)' },
    {
      name: 'more returned than the total never goes below 0',
      s: { ...swapped, subtotal: 1000, total_amount: 1000, status: 'Refunded' },
      r: [],
      subtotal: 0,
      total: 0,
      payment: 'cash (REVISED)',
    },
    { name: 'replacement on a completed sale', s: sale(), r: replacements.slice(0, 1), subtotal: 8400, total: 8400, payment: 'cash (REVISED)' },
  ])('$name', ({ s, r, subtotal, total, payment }) => {
    const receipt = reprintReceipt(s, r, { storeName: 'S' });
    expect(receipt.subtotal).toBe(subtotal);
    expect(receipt.total).toBe(total);
    expect(receipt.paymentMethod).toBe(payment);
    expect(receipt.customer).toBe('Walk-in Customer');
  });

  // The first receipt's payment lines come back on the reprint, from what the sale stored.
  it.each([
    { name: 'cash', s: sale(), want: { paymentMethod: 'cash' } },
    {
      name: 'split, tenders without an amount left out',
      s: sale({ payment_method: 'split', payment_breakdown: '{"cash":3500,"card":2500,"transfer":0}' }),
      want: { paymentMethod: 'split', breakdown: { cash: 3500, card: 2500 } },
    },
    { name: 'split with an unreadable breakdown', s: sale({ payment_method: 'split', payment_breakdown: 'oops' }), want: { paymentMethod: 'split' } },
    {
      name: 'part payment on account',
      s: sale({ payment_method: 'account', payment_breakdown: '{"paid":300,"tender":"transfer"}', amount_paid: 300 }),
      want: { paymentMethod: 'part payment (transfer)', amountPaid: 300, balanceDue: 5700 },
    },
    {
      name: 'all on account',
      s: sale({ payment_method: 'account', payment_breakdown: '', amount_paid: 0 }),
      want: { paymentMethod: 'on account', amountPaid: 0, balanceDue: 6000 },
    },
  ])('payment of a $name sale', ({ s, want }) => {
    expect(reprintPayment(s)).toEqual(want);
  });

  it('a returned split sale shows only its marked tender word', () => {
    const r = reprintReceipt({ ...swapped, payment_method: 'split', payment_breakdown: '{"cash":3000,"card":3000}' }, [], { storeName: 'S' });
    expect(r.paymentMethod).toBe('split (REVISED)');
    expect(r.breakdown).toBeUndefined();
  });
});
