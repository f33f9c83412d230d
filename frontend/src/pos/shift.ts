// Rules of the till's cash shift: the amounts typed when opening and closing, and the lines
// of the shift report (Z-report) printed when the shift is closed. Pure functions, checked
// by table tests.
import type { Shift } from '../api/app';
import { round2 } from './payment';

/**
 * A typed cash amount: blank counts as 0 when `blankIsZero`, else it is missing; digits
 * with at most one decimal point and two decimals. Returns the number or the message.
 */
export function parseCashAmount(text: string, blankIsZero: boolean): number | string {
  const t = text.trim().replace(/,/g, '');
  if (t === '') return blankIsZero ? 0 : 'Enter the cash counted in the drawer';
  if (!/^\d+(\.\d{0,2})?$/.test(t)) return 'Enter an amount such as 5000 or 5000.50';
  const n = Number(t);
  if (!Number.isFinite(n) || n > 1e12) return 'That amount is too large';
  return round2(n);
}

export interface ZLine {
  label: string;
  value: number;
  /** Shown in bold (totals). */
  strong?: boolean;
}

export interface ZReport {
  title: string;
  shiftId: number;
  cashier: string;
  openedAt: string;
  closedAt: string;
  lines: ZLine[];
  /** "Short by ₦…", "Over by ₦…" or "Balanced". */
  verdict: string;
  verdictKind: 'short' | 'over' | 'balanced';
  notes: string;
}

/** Over/short is judged with a tolerance of one kobo, as the back end posts it. */
export function cashVerdict(difference: number, fmt: (n: number) => string): Pick<ZReport, 'verdict' | 'verdictKind'> {
  const d = round2(difference);
  if (d < -0.01) return { verdict: `Short by ${fmt(-d)}`, verdictKind: 'short' };
  if (d > 0.01) return { verdict: `Over by ${fmt(d)}`, verdictKind: 'over' };
  return { verdict: 'Balanced', verdictKind: 'balanced' };
}

/** The shift report of a closed shift, from the figures the back end worked out at closing. */
export function zReport(shift: Shift, fmt: (n: number) => string, formatTime: (iso: string) => string): ZReport {
  const other = round2(shift.total_sales - shift.total_cash_sales - shift.total_card_sales - shift.total_transfer_sales);
  const lines: ZLine[] = [
    { label: 'Opening float', value: shift.opening_float },
    { label: 'Cash sales', value: shift.total_cash_sales },
    { label: 'Card / POS', value: shift.total_card_sales },
    { label: 'Transfer', value: shift.total_transfer_sales },
  ];
  // Credit left on account and unrecognised tenders; only shown when there is some.
  if (Math.abs(other) >= 0.01) lines.push({ label: 'Other (on account)', value: other });
  // The tenders above are net of what returns handed back; this is what the returns credited,
  // shown for the record and not taken off again.
  lines.push({ label: 'Refunds (already off the tenders above)', value: Math.max(0, shift.total_refunds ?? 0) });
  lines.push(
    { label: 'Net sales', value: shift.total_sales, strong: true },
    { label: 'Expected cash in drawer', value: shift.expected_cash, strong: true },
    { label: 'Counted cash', value: shift.actual_cash, strong: true },
    { label: 'Over / short', value: shift.shortage_overage },
  );
  return {
    title: shift.is_auto_closed ? 'Shift report (closed automatically)' : 'Shift report',
    shiftId: shift.id,
    cashier: shift.user_name || 'Staff',
    openedAt: shift.opened_at ? formatTime(shift.opened_at) : '',
    closedAt: shift.closed_at ? formatTime(shift.closed_at) : '',
    lines,
    ...cashVerdict(shift.shortage_overage, fmt),
    notes: shift.notes ?? '',
  };
}
