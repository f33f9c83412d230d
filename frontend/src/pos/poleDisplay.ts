// What the pole display (a two-line, 20-character display on a serial port) shows while the
// till works: the item just scanned, the subtotal after other cart changes, the total due
// when payment starts, what was paid and the change once the sale is taken (kept until the
// next item), and the greeting when a cart is emptied otherwise. The back end turns each event
// into the display's bytes; it does nothing unless the display settings choose a pole display.
import { useEffect, useRef } from 'react';
import { UpdatePoleDisplayState } from '../api/app';

export interface PoleLine {
  name: string;
  variantName?: string;
  price: number;
  quantity: number;
}

export interface PoleState {
  lines: readonly PoleLine[];
  subtotal: number;
  total: number;
  paying: boolean;
}

export interface PoleEvent {
  event: 'item_scan' | 'subtotal' | 'total_due' | 'idle';
  label: string;
  amount: string;
  total: string;
}

/** Amounts as the pole display shows them: plain digits, grouped, two decimals. */
export function poleAmount(n: number): string {
  const v = Number.isFinite(n) ? n : 0;
  return v.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

const itemCount = (lines: readonly PoleLine[]) => lines.reduce((n, l) => n + l.quantity, 0);

/** The event a change of the till's state shows, or null when the display stays as it is. */
export function poleEventFor(prev: PoleState | null, next: PoleState): PoleEvent | null {
  const total = poleAmount(next.total);
  if (next.paying && !prev?.paying) return { event: 'total_due', label: '', amount: '', total };
  if (next.paying) return null;
  if (next.lines.length === 0) {
    return prev && prev.lines.length > 0 ? { event: 'idle', label: '', amount: '', total: '' } : null;
  }
  if (prev && prev.lines === next.lines && prev.total === next.total && !prev.paying) return null;
  const added = !prev || itemCount(next.lines) > itemCount(prev.lines);
  const last = next.lines[next.lines.length - 1];
  if (added && last) {
    const label = last.variantName && last.variantName !== 'Standard' ? `${last.name} ${last.variantName}` : last.name;
    return { event: 'item_scan', label, amount: poleAmount(last.price), total };
  }
  return { event: 'subtotal', label: String(itemCount(next.lines)), amount: '', total: poleAmount(next.subtotal) };
}

// A sale just paid keeps "Paid / Change" on the display until the next cart begins, rather
// than giving way to the greeting when its cart empties.
let paidShown = false;

/** Shows what the customer paid and the change due, once the sale is taken. */
export function showPoleDisplayPayment(paid: number, change: number): void {
  paidShown = true;
  UpdatePoleDisplayState('paid_change', '', poleAmount(paid), '', poleAmount(change)).catch(() => {});
}

/** Whether an event goes to the display: the greeting waits while a payment is shown. */
export function poleEventShown(event: PoleEvent): boolean {
  if (event.event !== 'idle') {
    paidShown = false;
    return true;
  }
  if (!paidShown) return true;
  paidShown = false;
  return false;
}

/** Sends the till's changes to the pole display; failures never hold up the till. */
export function usePoleDisplay(lines: readonly PoleLine[], totals: { subtotal: number; total: number }, paying: boolean): void {
  const prev = useRef<PoleState | null>(null);
  useEffect(() => {
    const next: PoleState = { lines, subtotal: totals.subtotal, total: totals.total, paying };
    const change = poleEventFor(prev.current, next);
    prev.current = next;
    if (change && poleEventShown(change)) UpdatePoleDisplayState(change.event, change.label, change.amount, change.total, '').catch(() => {});
  }, [lines, totals.subtotal, totals.total, paying]);
}
