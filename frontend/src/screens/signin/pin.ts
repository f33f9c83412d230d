// The sign-in pad's rules, apart from the widgets so they can be tested.
import type { TimeCard } from '../../api/app';
import { formatClock } from '../../pos/dates';

export const MAX_PIN_LENGTH = 12;
export const PIN_TOO_SHORT = 'PIN must be at least 4 digits';

export type PadKey = '0' | '1' | '2' | '3' | '4' | '5' | '6' | '7' | '8' | '9' | 'back' | 'clear';

/** The PIN after one key of the on-screen pad. */
export function pressKey(pin: string, key: PadKey): string {
  if (key === 'clear') return '';
  if (key === 'back') return pin.slice(0, -1);
  return pin.length >= MAX_PIN_LENGTH ? pin : pin + key;
}

/** What a typed PIN keeps: digits only, at most MAX_PIN_LENGTH of them. */
export function cleanPin(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, MAX_PIN_LENGTH);
}

/** The rule for a PIN being set (administrator, new staff, PIN reset); null when it is fine. */
export function newPinError(pin: string): string | null {
  const p = pin.trim();
  if (p.length < 4) return PIN_TOO_SHORT;
  if (!/^\d+$/.test(p)) return 'A PIN is made of digits only';
  return null;
}

function clockTime(text: string | null | undefined): string {
  return formatClock(text);
}

/** The pad's note after clocking in or out. */
export function clockNote(kind: 'in' | 'out', who: string, card: TimeCard | null): string {
  if (kind === 'in') {
    const at = clockTime(card?.clock_in);
    return `${who} clocked in${at ? ` at ${at}` : ''}`;
  }
  const at = clockTime(card?.clock_out);
  const worked = card?.duration ? ` · worked ${card.duration}` : '';
  return `${who} clocked out${at ? ` at ${at}` : ''}${worked}`;
}
