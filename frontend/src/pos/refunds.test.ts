import { describe, expect, it } from 'vitest';
import { money } from './catalogue';
import { receiptHtml } from './receipt';
import { differenceText, exchangeDifference, refundPreview, refundSlip, saleTender } from './refunds';

const sale = (over: Partial<{ payment_method: string; payment_breakdown: string; amount_paid: number; subtotal: number; total_amount: number }> = {}) => ({
  id: '3f2a9c1e-aaaa-bbbb',
  payment_method: 'cash',
  payment_breakdown: '',
  amount_paid: 3000,
  subtotal: 3000,
  total_amount: 3000,
  ...over,
});
// Two lines: 2 × 1000 and 1 × 1000.
const items = [
  { id: 1, price: 1000, quantity: 2, returned_quantity: 0 },
  { id: 2, price: 1000, quantity: 1, returned_quantity: 0 },
];

describe('refunds', () => {
  it.each([
    { method: 'cash', breakdown: '', want: 'cash' },
    { method: 'card', breakdown: '', want: 'card' },
    { method: 'pos', breakdown: '', want: 'card' },
    { method: 'transfer', breakdown: '', want: 'transfer' },
    { method: 'split', breakdown: '{"cash":500,"card":2500,"transfer":0}', want: 'card' },
    { method: 'account', breakdown: '{"paid":300,"tender":"transfer"}', want: 'transfer' },
    { method: 'account', breakdown: '', want: 'cash' },
    { method: 'voucher', breakdown: '', want: 'cash' },
  ])('a $method sale ($breakdown) is refunded in $want', ({ method, breakdown, want }) => {
    expect(saleTender({ payment_method: method, payment_breakdown: breakdown })).toBe(want);
  });

  it.each([
    { name: 'one unit of a cash sale', sale: sale(), qty: { 1: 1 }, earlier: [], want: { credit: 1000, handBack: 1000, offAccount: 0 } },
    {
      name: 'a discounted sale shares the discount out',
      sale: sale({ total_amount: 2700, amount_paid: 2700 }),
      qty: { 2: 1 },
      earlier: [],
      want: { credit: 900, handBack: 900, offAccount: 0 },
    },
    {
      name: 'the last units take the rest of the total',
      sale: sale({ total_amount: 2000, amount_paid: 2000 }),
      qty: { 1: 2, 2: 1 },
      earlier: [],
      want: { credit: 2000, handBack: 2000, offAccount: 0 },
    },
    {
      name: 'a credit sale hands back no more than was paid; the rest comes off the balance',
      sale: sale({ payment_method: 'account', amount_paid: 500 }),
      qty: { 1: 2 },
      earlier: [],
      want: { credit: 2000, handBack: 500, offAccount: 1500 },
    },
    {
      name: 'money already handed back is not handed back twice',
      sale: sale({ payment_method: 'account', amount_paid: 500 }),
      qty: { 2: 1 },
      earlier: [{ total_refund: 1000, cash_refunded: 400 }],
      want: { credit: 1000, handBack: 100, offAccount: 900 },
    },
  ])('$name', ({ sale: s, qty, earlier, want }) => {
    expect(refundPreview(s, items, qty as Record<number, number>, earlier)).toEqual(want);
  });

  it.each([
    { credit: 1000, out: 1500, vat: 0, want: 500, text: 'The customer pays ₦500.00' },
    { credit: 1000, out: 1000, vat: 7.5, want: 75, text: 'The customer pays ₦75.00' },
    { credit: 1500, out: 1000, vat: 0, want: -500, text: 'Hand the customer ₦500.00' },
    { credit: 1000, out: 1000, vat: 0, want: 0, text: 'No money changes hands' },
  ])('an exchange crediting $credit for $out going out (VAT $vat%)', ({ credit, out, vat, want, text }) => {
    const d = exchangeDifference(credit, out, vat);
    expect(d).toBe(want);
    expect(differenceText(d, money)).toBe(text);
  });

  it('prints a refund slip with the goods, the credit and the money handed back', () => {
    const slip = refundSlip(
      { id: '3f2a9c1e-aaaa-bbbb', customer_name: '' },
      [{ name: 'Cotton Tee', quantity: 1, unitPrice: 4000 }],
      { credit: 4000, handBack: 4000, offAccount: 0 },
      'card',
      { storeName: 'Mama Put' },
      { date: '03/12/2026, 14:05', cashier: 'ada' },
    );
    expect(slip.number).toBe('RET-3f2a9c1e');
    const html = receiptHtml(slip);
    for (const text of ['REFUND SLIP', 'Cotton Tee', 'handed back (card):', 'RET-3f2a9c1e']) expect(html).toContain(text);
  });
});
