import { describe, expect, it } from 'vitest';
import { formatClock, formatDate, formatDateTime, formatTime, shopLocale } from './dates';

// 14:05:09 on the 3rd of December, in this machine's time zone.
const at = new Date(2026, 11, 3, 14, 5, 9);

describe('shop dates', () => {
  it.each([
    { currency: 'NGN', browser: 'en-US', want: 'en-NG' },
    { currency: 'ngn', browser: undefined, want: 'en-NG' },
    { currency: 'GHS', browser: 'en-GB', want: 'en-GB' },
    { currency: 'USD', browser: undefined, want: 'en-NG' },
  ])('a shop in $currency with a browser in $browser writes $want', ({ currency, browser, want }) => {
    expect(shopLocale(currency, browser)).toBe(want);
  });

  it('writes a naira shop\'s dates day first, on a 24-hour clock, whatever the browser', () => {
    expect(formatDateTime(at)).toBe('03/12/2026, 14:05');
    expect(formatDateTime(at.toISOString())).toBe('03/12/2026, 14:05');
    expect(formatDate(at)).toBe('03/12/2026');
    expect(formatClock(at)).toBe('14:05');
    expect(formatTime(at)).toBe('14:05:09');
  });

  it.each(['', null, undefined, 'not a date'])('leaves %s blank', (v) => {
    expect(formatDateTime(v)).toBe('');
  });
});
