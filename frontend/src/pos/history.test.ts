import { describe, expect, it } from 'vitest';
import { addReplacement, historyQuery, orderFragment, pageCount, pageLabel, remaining, replacementsOf, replacementsTotal, returnSummary, saleActions, type Replacement } from './history';
import { Catalogue } from './catalogue';
import type { SaleHistoryDetail } from '../api/app';

describe('receipt numbers searched for', () => {
  it.each([
    { search: 'INV-2f1e0d9c', want: '2f1e0d9c' },
    { search: ' inv-2F1E ', want: '2F1E' },
    { search: 'EXC-7a6b', want: 'EXC-7a6b' },
    { search: '2f1e', want: '2f1e' },
    { search: '', want: '' },
  ])('"$search" → "$want"', ({ search, want }) => {
    expect(orderFragment(search)).toBe(want);
  });
});

describe('paging', () => {
  it.each([
    { page: 0, size: 50, want: { limit: 50, offset: 0 } },
    { page: 3, size: 50, want: { limit: 50, offset: 150 } },
    { page: -1, size: 20, want: { limit: 20, offset: 0 } },
  ])('page $page of $size', ({ page, size, want }) => {
    expect(historyQuery({ search: '', startDate: '', endDate: '' }, page, size)).toMatchObject(want);
  });

  it('leaves out dates that are not days and sends the rest as the back end takes them', () => {
    expect(historyQuery({ search: 'INV-abcd1234', startDate: '2026-03-01', endDate: '03/02/2026' }, 1, 10)).toEqual({
      orderId: 'abcd1234',
      customerId: 0,
      salesRepId: 0,
      startDate: '2026-03-01',
      endDate: '',
      branchId: 0,
      terminalId: '',
      limit: 10,
      offset: 10,
    });
  });

  it.each([
    { total: 0, pages: 1, page: 0, shown: 0, label: 'No sales' },
    { total: 50, pages: 1, page: 0, shown: 50, label: '1–50 of 50' },
    { total: 51, pages: 2, page: 1, shown: 1, label: '51–51 of 51' },
    { total: 120, pages: 3, page: 1, shown: 50, label: '51–100 of 120' },
  ])('$total sales: $pages pages, "$label"', ({ total, pages, page, shown, label }) => {
    expect(pageCount(total)).toBe(pages);
    expect(pageLabel(page, shown, total)).toBe(label);
  });
});

describe('after-sale actions', () => {
  it.each([
    { name: 'a refunder on a fresh sale', status: 'Completed', left: true, canRefund: true, role: 'Manager', want: { refund: true, returnItems: true, needsPin: false, void: true, voidNeedsPin: false } },
    { name: 'a cashier brings an authoriser', status: 'Completed', left: true, canRefund: false, role: 'Cashier', want: { refund: true, returnItems: true, needsPin: true, void: true, voidNeedsPin: true } },
    { name: 'part refunded: no void', status: 'Partially Refunded', left: true, canRefund: true, role: 'Admin', want: { refund: true, returnItems: true, needsPin: false, void: false, voidNeedsPin: false } },
    { name: 'fully refunded: nothing left', status: 'Refunded', left: false, canRefund: true, role: 'Admin', want: { refund: false, returnItems: false, needsPin: false, void: false, voidNeedsPin: false } },
    { name: 'voided', status: 'Voided', left: true, canRefund: true, role: 'Super Admin', want: { refund: false, returnItems: false, needsPin: false, void: false, voidNeedsPin: false } },
    { name: 'no staff sign-in on this terminal', status: 'Completed', left: true, canRefund: true, role: undefined, want: { refund: true, returnItems: true, needsPin: false, void: true, voidNeedsPin: false } },
  ])('$name', ({ status, left, canRefund, role, want }) => {
    expect(saleActions(status, left, canRefund, role)).toEqual(want);
  });

  it('counts what is left on a line and gathers exchange replacements for the reprint', () => {
    expect([remaining({ quantity: 3, returned_quantity: 1 }), remaining({ quantity: 2, returned_quantity: 5 })]).toEqual([2, 0]);
    const detail = {
      sale: {},
      items: [],
      returns: [
        { replacement_items: [{ id: 1, variant_id: 9, product_name: 'Tee', variant_name: 'M', quantity: 1, unit_price: 2400 }] },
        { replacement_items: null },
      ],
    } as unknown as SaleHistoryDetail;
    expect(replacementsOf(detail)).toEqual([{ product_name: 'Tee', variant_name: 'M', quantity: 1, unit_price: 2400 }]);
  });
});

describe('items going out in an exchange', () => {
  const v = (id: number, name: string, sku: string, price: number, quantity = 5) => ({
    id, product_id: 1, name, sku, price, cost_price: 0, quantity, track_inventory: true, is_available: true,
    updated_at: '', stock_counted_at: '',
  });
  const c = new Catalogue([
    { id: 1, name: 'Tee', slug: '', description: '', category: 'Wear', base_price: 800, images: [], variants: [v(1, 'Large', 'TEE-L', 1000), v(2, 'Standard', 'TEE', 0), v(3, 'XL', 'TEE-XL', 1200, 0)] },
  ]);
  const tile = (sku: string) => c.findBySku(sku)!;

  it('adds new variants at the end and units to a listed one, and totals them', () => {
    const add = (list: Replacement[], sku: string, qty: number) => addReplacement(list, tile(sku), qty) as Replacement[];
    const list = add(add(add([], 'TEE-L', 1), 'TEE', 2), 'TEE-L', 2);
    expect(list).toEqual([
      { variantId: 1, label: 'Tee (Large)', price: 1000, quantity: 3 },
      { variantId: 2, label: 'Tee', price: 800, quantity: 2 }, // no variant price: the product's
    ]);
    expect(replacementsTotal(list)).toBe(4600);
  });

  it.each([
    ['TEE-XL', 1, 'Tee is sold out'],
    ['TEE-L', 0, 'Enter how many units go out'],
    ['TEE-L', 1.5, 'Enter how many units go out'],
  ])('%s × %d is refused: %s', (sku, qty, why) => {
    expect(addReplacement([], tile(sku), qty)).toBe(why);
  });
});

describe("a sale's returns, said once", () => {
  const money = (n: number) => n.toFixed(2);
  it.each([
    {
      name: 'a refund in cash names the money handed back',
      r: { total_refund: 1500, cash_refunded: 1500, payment_method: 'cash', replacement_items: [] },
      want: 'refunded 1500.00, 1500.00 handed back (cash)',
    },
    {
      name: 'a credit sale refunded takes the rest off what is owed',
      r: { total_refund: 2000, cash_refunded: 0, payment_method: 'account', replacement_items: null },
      want: 'refunded 2000.00, taken off what the customer owes',
    },
    {
      name: 'an exchange does not claim nothing was handed back beside its payout',
      r: { total_refund: 3000, cash_refunded: 0, payment_method: 'cash', replacement_items: [{}] },
      want: 'exchanged: 3000.00 credited toward the replacement',
    },
    {
      name: 'an exchange that paid money out names it',
      r: { total_refund: 3000, cash_refunded: 1500, payment_method: 'cash', replacement_items: [{}] },
      want: 'exchanged: 3000.00 credited toward the replacement, 1500.00 handed back (cash)',
    },
  ])('$name', ({ r, want }) => {
    expect(returnSummary(r, money)).toBe(want);
  });
});
