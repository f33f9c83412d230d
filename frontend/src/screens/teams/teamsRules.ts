// The rules behind the attendance, branch and settings tabs, apart from the widgets so they
// can be tested: time cards as rows, the VAT rate and a branch's operating hours.
import type { TimeCard } from '../../api/app';

export interface AttendanceRow {
  id: number;
  userId: number;
  name: string;
  clockIn: Date;
  clockOut: Date | null;
  /** Hours worked, to the minute ("7h 05m"); for a card still open, the time so far. */
  hours: string;
  open: boolean;
}

const parse = (text: string | null | undefined): Date | null => {
  if (!text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) || d.getFullYear() <= 1 ? null : d;
};

/** "7h 05m" for a span in milliseconds; never less than a minute. */
export function hoursText(ms: number): string {
  const minutes = Math.max(1, Math.floor(Math.max(0, ms) / 60_000));
  return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, '0')}m`;
}

/** Time cards as rows, newest clock-in first; only one person's when `userId` is given. */
export function attendanceRows(cards: readonly TimeCard[] | null | undefined, userId: number | null, now: Date): AttendanceRow[] {
  const rows: AttendanceRow[] = [];
  for (const c of cards ?? []) {
    if (userId !== null && c.user_id !== userId) continue;
    const clockIn = parse(c.clock_in);
    if (!clockIn) continue;
    const clockOut = parse(c.clock_out);
    const end = clockOut ?? now;
    rows.push({
      id: c.id,
      userId: c.user_id,
      name: c.user_name || `Staff #${c.user_id}`,
      clockIn,
      clockOut,
      hours: hoursText(end.getTime() - clockIn.getTime()),
      open: clockOut === null,
    });
  }
  return rows.sort((a, b) => b.clockIn.getTime() - a.clockIn.getTime() || b.id - a.id);
}

/** The people who have time cards, by name, for the filter. */
export function attendancePeople(cards: readonly TimeCard[] | null | undefined): { value: string; label: string }[] {
  const byId = new Map<number, string>();
  for (const c of cards ?? []) if (!byId.has(c.user_id)) byId.set(c.user_id, c.user_name || `Staff #${c.user_id}`);
  return [...byId].map(([id, name]) => ({ value: String(id), label: name })).sort((a, b) => a.label.localeCompare(b.label));
}

/** Why a VAT rate as typed is refused, or null: a number from 0 to 100. */
export function vatRateError(text: string): string | null {
  const t = text.trim();
  if (t === '') return 'Enter the VAT rate';
  if (!/^\d+(\.\d+)?$/.test(t)) return 'Enter a number such as 7.5';
  const n = Number(t);
  if (n < 0 || n > 100) return 'The VAT rate is between 0 and 100';
  return null;
}

export interface HoursValues {
  opening: string;
  closing: string;
  autoClose: boolean;
  graceMinutes: number | string;
}

const HHMM = /^([01]\d|2[0-3]):[0-5]\d$/;

/** The errors of a branch's operating hours, by field. */
export function validateHours(v: HoursValues): Record<string, string> {
  const errors: Record<string, string> = {};
  if (!HHMM.test(v.opening)) errors.opening = 'Opening time as HH:MM';
  if (!HHMM.test(v.closing)) errors.closing = 'Closing time as HH:MM';
  else if (v.opening === v.closing) errors.closing = 'Closing time differs from opening time';
  const grace = Number(v.graceMinutes);
  if (v.autoClose && (!Number.isInteger(grace) || grace < 0 || grace > 720)) errors.graceMinutes = 'Grace minutes from 0 to 720';
  return errors;
}
