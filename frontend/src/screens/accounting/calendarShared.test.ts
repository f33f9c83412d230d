import { describe, expect, it } from 'vitest';
import { spanDays } from './calendarShared';

describe('spanDays', () => {
  it('reads stored spans as the accounting days they hold', () => {
    const cases: [string, string, string, string][] = [
      // Made by the calendar: whole UTC days.
      ['2030-04-01T00:00:00Z', '2031-03-31T23:59:59Z', '2030-04-01', '2031-03-31'],
      // Seeded in a zone west of UTC: local midnight to local 23:59:59.
      ['2026-01-01T00:00:00-05:00', '2026-12-31T23:59:59-05:00', '2026-01-01', '2026-12-31'],
      // Seeded at +01:00.
      ['2026-03-01T00:00:00+01:00', '2026-03-31T23:59:59+01:00', '2026-03-01', '2026-03-31'],
    ];
    for (const [start, end, first, last] of cases) expect(spanDays(start, end)).toEqual({ first, last });
  });
});
