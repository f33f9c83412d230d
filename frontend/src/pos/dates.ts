// Dates and times as the shop reads them, on every screen and on paper. The shop trades in
// one currency (naira: see money() and formatNaira), and its locale follows it: en-NG, so
// day-month-year and a 24-hour clock, for a shop in naira; the browser's own locale for any
// other currency. Unreadable or missing instants come out as "".

/** The currency the shop trades in. */
export const SHOP_CURRENCY = 'NGN';

const CURRENCY_LOCALES: Record<string, string> = { NGN: 'en-NG' };

/** The locale dates are written in for a shop trading in `currency`. */
export function shopLocale(currency: string = SHOP_CURRENCY, browser: string | undefined = globalThis.navigator?.language): string {
  return CURRENCY_LOCALES[currency.toUpperCase()] ?? browser ?? 'en-NG';
}

type When = string | number | Date | null | undefined;

function instant(value: When): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(locale: string, kind: 'dateTime' | 'date' | 'time' | 'clock'): Intl.DateTimeFormat {
  const key = `${locale}|${kind}`;
  let f = formatters.get(key);
  if (!f) {
    const date: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: 'numeric' };
    const clock: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };
    const options =
      kind === 'dateTime' ? { ...date, ...clock } : kind === 'date' ? date : kind === 'clock' ? clock : { ...clock, second: '2-digit' as const };
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

/** "15/12/2026, 14:05" in the shop's locale. */
export function formatDateTime(value: When, locale = shopLocale()): string {
  const d = instant(value);
  return d ? formatter(locale, 'dateTime').format(d) : '';
}

/** "15/12/2026". */
export function formatDate(value: When, locale = shopLocale()): string {
  const d = instant(value);
  return d ? formatter(locale, 'date').format(d) : '';
}

/** "14:05". */
export function formatClock(value: When, locale = shopLocale()): string {
  const d = instant(value);
  return d ? formatter(locale, 'clock').format(d) : '';
}

/** "14:05:09". */
export function formatTime(value: When, locale = shopLocale()): string {
  const d = instant(value);
  return d ? formatter(locale, 'time').format(d) : '';
}
