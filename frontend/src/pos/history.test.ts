import { describe, expect, it } from 'vitest';
import { historyQuery, orderFragment, pageCount, pageLabel, remaining, replacementsOf, saleActions } from './history';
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
    { name: 'a refunder on a fresh sale', status: 'Completed', left: true, canRefund: true, role: 'Manager', want: { refund: true, returnItems: true, needsPin: false, void: true } },
    { name: 'a cashier brings an authoriser', status: 'Completed', left: true, canRefund: false, role: 'Cashier', want: { refund: true, returnItems: true, needsPin: true, void: false } },
    { name: 'part refunded: no void', status: 'Partially Refunded', left: true, canRefund: true, role: 'Admin', want: { refund: true, returnItems: true, needsPin: false, void: false } },
    { name: 'fully refunded: nothing left', status: 'Refunded', left: false, canRefund: true, role: 'Admin', want: { refund: false, returnItems: false, needsPin: false, void: false } },
    { name: 'voided', status: 'Voided', left: true, canRefund: true, role: 'Super Admin', want: { refund: false, returnItems: false, needsPin: false, void: false } },
    { name: 'no staff sign-in on this terminal', status: 'Completed', left: true, canRefund: true, role: undefined, want: { refund: true, returnItems: true, needsPin: false, void: true } },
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
