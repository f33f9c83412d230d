// The period an analytics screen shows, and the one before it to compare with: local days,
// both ends included, the earlier period as long as the chosen one and ending the day before it.
import { localDay } from '../pos/dayClose';

export type PeriodPreset = 'today' | '7d' | '30d' | 'month' | 'custom';

export interface Period {
  /** "YYYY-MM-DD", local, included. */
  from: string;
  /** "YYYY-MM-DD", local, included. */
  to: string;
}

export const PRESETS: ReadonlyArray<{ value: PeriodPreset; label: string }> = [
  { value: 'today', label: 'Today' },
  { value: '7d', label: 'Last 7 days' },
  { value: '30d', label: 'Last 30 days' },
  { value: 'month', label: 'This month' },
  { value: 'custom', label: 'Chosen days' },
];

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

function parseDay(day: string): Date | null {
  const m = DAY.exec(day);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return localDay(d) === day ? d : null;
}

function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

/** The days of a preset ending today; a chosen period is kept as it is. */
export function presetPeriod(preset: PeriodPreset, today: Date, chosen: Period): Period {
  const t = localDay(today);
  switch (preset) {
    case 'today':
      return { from: t, to: t };
    case '7d':
      return { from: localDay(addDays(today, -6)), to: t };
    case '30d':
      return { from: localDay(addDays(today, -29)), to: t };
    case 'month':
      return { from: localDay(new Date(today.getFullYear(), today.getMonth(), 1)), to: t };
    case 'custom':
      return chosen;
  }
}

/** Why a period cannot be shown, or null when it can. */
export function periodProblem(p: Period): string | null {
  const from = parseDay(p.from);
  const to = parseDay(p.to);
  if (!from || !to) return 'Choose both days of the period.';
  if (from > to) return 'The first day is after the last day.';
  return null;
}

/** Number of days in a valid period. */
export function periodDays(p: Period): number {
  const from = parseDay(p.from);
  const to = parseDay(p.to);
  if (!from || !to) return 0;
  // Whole calendar days, whatever daylight saving does to the hours between them.
  return Math.round((Date.UTC(to.getFullYear(), to.getMonth(), to.getDate()) - Date.UTC(from.getFullYear(), from.getMonth(), from.getDate())) / 86_400_000) + 1;
}

/** The period of the same length that ends the day before `p` starts. */
export function previousPeriod(p: Period): Period {
  const from = parseDay(p.from);
  const n = periodDays(p);
  if (!from || n === 0) return p;
  return { from: localDay(addDays(from, -n)), to: localDay(addDays(from, -1)) };
}

/** The period as instants: its first local midnight and the last millisecond of its last day. */
export function periodInstants(p: Period): { from: string; to: string } {
  const from = parseDay(p.from);
  const to = parseDay(p.to);
  if (!from || !to) return { from: '', to: '' };
  return { from: from.toISOString(), to: new Date(addDays(to, 1).getTime() - 1).toISOString() };
}

/** "+12%" / "-5%" against the earlier figure; none when there is nothing to compare with. */
export function changeText(now: number, before: number): string | null {
  if (!Number.isFinite(before) || before === 0) return null;
  const pct = Math.round(((now - before) / Math.abs(before)) * 100);
  return `${pct > 0 ? '+' : ''}${pct}%`;
}

/** "7 Mar – 13 Mar" style label of a period for captions. */
export function periodLabel(p: Period): string {
  const from = parseDay(p.from);
  const to = parseDay(p.to);
  if (!from || !to) return '';
  const fmt = (d: Date) => d.toLocaleDateString('en-GB', { day: 'numeric', month: 'short' });
  return p.from === p.to ? fmt(from) : `${fmt(from)} – ${fmt(to)}`;
}
