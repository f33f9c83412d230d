import { describe, expect, it } from 'vitest';
import { cleanPin, clockNote, newPinError, pressKey, PIN_TOO_SHORT, type PadKey } from './pin';

describe('sign-in pad', () => {
  it.each<{ pin: string; key: PadKey; after: string }>([
    { pin: '', key: '1', after: '1' },
    { pin: '12', key: '0', after: '120' },
    { pin: '123', key: 'back', after: '12' },
    { pin: '', key: 'back', after: '' },
    { pin: '123', key: 'clear', after: '' },
    { pin: '123456789012', key: '3', after: '123456789012' },
  ])('$pin + $key → $after', ({ pin, key, after }) => {
    expect(pressKey(pin, key)).toBe(after);
  });

  it.each([
    ['12 34', '1234'],
    ['a1b2', '12'],
    ['12345678901234', '123456789012'],
  ])('typed %j keeps %j', (typed, kept) => {
    expect(cleanPin(typed)).toBe(kept);
  });

  it.each([
    ['123', PIN_TOO_SHORT],
    ['  12  ', PIN_TOO_SHORT],
    ['12a4', 'A PIN is made of digits only'],
    ['1234', null],
    [' 987654 ', null],
  ])('new PIN %j → %j', (pin, error) => {
    expect(newPinError(pin)).toBe(error);
  });

  it('words the clock notes with the worked time', () => {
    const card = { id: 1, cloud_uid: '', tenant_id: 1, branch_id: 1, terminal_id: 'term-A', created_at: '', user_id: 2, user_name: 'ada', clock_in: '2026-01-05T09:00:00Z', clock_out: '2026-01-05T16:45:00Z', duration: '7h 45m' };
    expect(clockNote('in', 'ada', card)).toMatch(/^ada clocked in at \d{2}:\d{2}/);
    expect(clockNote('out', 'ada', card)).toMatch(/^ada clocked out at .+ · worked 7h 45m$/);
    expect(clockNote('out', 'ada', null)).toBe('ada clocked out');
  });
});
