import { describe, expect, it } from 'vitest';
import type { TimeCard } from '../../api/app';
import { attendancePeople, attendanceRows, hoursText, validateHours, vatRateError } from './teamsRules';

const card = (id: number, user_id: number, user_name: string, clock_in: string, clock_out: string | null): TimeCard => ({
  id,
  cloud_uid: '',
  tenant_id: 1,
  branch_id: 1,
  terminal_id: 't',
  user_id,
  user_name,
  clock_in,
  clock_out,
  duration: '',
  created_at: clock_in,
});

describe('attendance rows', () => {
  const now = new Date('2026-03-10T18:00:00Z');
  const cards = [
    card(1, 7, 'Ada', '2026-03-09T08:00:00Z', '2026-03-09T16:05:00Z'),
    card(2, 8, 'Bo', '2026-03-10T09:00:00Z', null),
    card(3, 7, 'Ada', '2026-03-10T08:30:00Z', '2026-03-10T08:30:20Z'),
    card(4, 8, 'Bo', 'not a time', null),
  ];

  it('puts the newest clock-in first, with hours worked and open cards counted to now', () => {
    expect(attendanceRows(cards, null, now).map((r) => [r.id, r.name, r.hours, r.open])).toEqual([
      [2, 'Bo', '9h 00m', true],
      [3, 'Ada', '0h 01m', false],
      [1, 'Ada', '8h 05m', false],
    ]);
  });

  it('filters by person and lists the people by name', () => {
    expect(attendanceRows(cards, 7, now).map((r) => r.id)).toEqual([3, 1]);
    expect(attendancePeople(cards)).toEqual([
      { value: '7', label: 'Ada' },
      { value: '8', label: 'Bo' },
    ]);
    expect(attendanceRows(null, null, now)).toEqual([]);
  });

  it.each([
    [0, '0h 01m'],
    [59 * 60_000, '0h 59m'],
    [61 * 60_000 + 30_000, '1h 01m'],
    [-5, '0h 01m'],
  ])('%i ms reads %s', (ms, text) => expect(hoursText(ms)).toBe(text));
});

describe('VAT rate', () => {
  it.each([
    ['7.5', null],
    ['0', null],
    ['100', null],
    ['', 'Enter the VAT rate'],
    ['abc', 'Enter a number such as 7.5'],
    ['-1', 'Enter a number such as 7.5'],
    ['100.5', 'The VAT rate is between 0 and 100'],
  ])('%j gives %j', (text, want) => expect(vatRateError(text)).toBe(want));
});

describe('operating hours', () => {
  const ok = { opening: '08:00', closing: '21:00', autoClose: true, graceMinutes: 30 };
  it.each([
    [ok, {}],
    [{ ...ok, closing: '02:00' }, {}],
    [{ ...ok, opening: '8am' }, { opening: 'Opening time as HH:MM' }],
    [{ ...ok, closing: '08:00' }, { closing: 'Closing time differs from opening time' }],
    [{ ...ok, graceMinutes: -1 }, { graceMinutes: 'Grace minutes from 0 to 720' }],
    [{ ...ok, autoClose: false, graceMinutes: -1 }, {}],
  ])('%j', (v, want) => expect(validateHours(v)).toEqual(want));
});
