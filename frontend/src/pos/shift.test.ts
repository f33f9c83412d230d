import { describe, expect, it } from 'vitest';
import type { Shift } from '../api/app';
import { cashVerdict, parseCashAmount, zReport } from './shift';

const naira = (n: number) => `N${n.toFixed(2)}`;

describe('typed cash amounts', () => {
  it.each([
    { text: '5000', blankIsZero: true, want: 5000 },
    { text: ' 1,250.5 ', blankIsZero: false, want: 1250.5 },
    { text: '', blankIsZero: true, want: 0 },
    { text: '', blankIsZero: false, want: 'Enter the cash counted in the drawer' },
    { text: '-20', blankIsZero: true, want: 'Enter an amount such as 5000 or 5000.50' },
    { text: '12.345', blankIsZero: true, want: 'Enter an amount such as 5000 or 5000.50' },
    { text: '1e5', blankIsZero: true, want: 'Enter an amount such as 5000 or 5000.50' },
  ])('"$text" gives $want', ({ text, blankIsZero, want }) => {
    expect(parseCashAmount(text, blankIsZero)).toBe(want);
  });
});

describe('over or short', () => {
  it.each([
    { diff: -150, want: { verdict: 'Short by N150.00', verdictKind: 'short' } },
    { diff: 20.5, want: { verdict: 'Over by N20.50', verdictKind: 'over' } },
    { diff: 0.005, want: { verdict: 'Balanced', verdictKind: 'balanced' } },
    { diff: -0.01, want: { verdict: 'Balanced', verdictKind: 'balanced' } },
  ])('$diff', ({ diff, want }) => {
    expect(cashVerdict(diff, naira)).toEqual(want);
  });
});

const closed = (over: Partial<Shift> = {}): Shift => ({
  id: 4,
  cloud_uid: '',
  tenant_id: 1,
  branch_id: 1,
  terminal_id: 'term-A',
  user_id: 1,
  user_name: 'ada',
  opening_float: 5000,
  expected_cash: 6300,
  actual_cash: 6200,
  shortage_overage: -100,
  total_sales: 3600,
  total_cash_sales: 1300,
  total_card_sales: 700,
  total_transfer_sales: 0,
  status: 'closed',
  is_auto_closed: false,
  auto_close_reason: '',
  needs_cash_reconciliation: false,
  total_refunds: 250,
  notes: 'two notes torn',
  opened_at: '2026-03-01T08:00:00Z',
  closed_at: '2026-03-01T17:00:00Z',
  ...over,
});

describe('shift report', () => {
  it('lists the takings by tender, the credit left on account and the cash count', () => {
    const z = zReport(closed(), naira, (iso) => iso.slice(11, 16));
    expect(z.lines.map((l) => [l.label, l.value])).toEqual([
      ['Opening float', 5000],
      ['Cash sales', 1300],
      ['Card / POS', 700],
      ['Transfer', 0],
      ['Other (on account)', 1600],
      ['Refunds (already off the tenders above)', 250],
      ['Net sales', 3600],
      ['Expected cash in drawer', 6300],
      ['Counted cash', 6200],
      ['Over / short', -100],
    ]);
    expect(z).toMatchObject({ shiftId: 4, cashier: 'ada', openedAt: '08:00', closedAt: '17:00', verdict: 'Short by N100.00', notes: 'two notes torn' });
  });

  it.each([
    { name: 'all takings in known tenders: no "other" line', over: { total_sales: 2000 }, other: false, title: 'Shift report' },
    { name: 'closed by the system', over: { is_auto_closed: true, user_name: '' }, other: true, title: 'Shift report (closed automatically)' },
  ])('$name', ({ over, other, title }) => {
    const z = zReport(closed(over), naira, (iso) => iso);
    expect(z.lines.some((l) => l.label.startsWith('Other'))).toBe(other);
    expect(z.title).toBe(title);
    expect(z.cashier).toBe(over.user_name === '' ? 'Staff' : 'ada');
  });
});
