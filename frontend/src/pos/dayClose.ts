// The day close's headline figures, in the order a manager reads them, and the local day
// text the report is asked for.
import type { DayClose } from '../api/app';

export interface Figure {
  label: string;
  value: number;
  /** A count rather than money. */
  count?: boolean;
  note?: string;
}

/** "YYYY-MM-DD" of a date in local time. */
export function localDay(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function change(now: number, before: number): string | undefined {
  if (before === 0) return undefined;
  const pct = Math.round(((now - before) / Math.abs(before)) * 100);
  return `${pct >= 0 ? '+' : ''}${pct}%`;
}

export function dayCloseFigures(d: DayClose): Figure[] {
  const vsYesterday = change(d.net, d.yesterday_net);
  const vsLastWeek = change(d.net, d.last_week_net);
  const notes = [vsYesterday && `${vsYesterday} on the day before`, vsLastWeek && `${vsLastWeek} on a week ago`].filter(Boolean).join(', ');
  const figures: Figure[] = [
    { label: 'Net takings', value: d.net, note: notes || undefined },
    { label: 'Gross sales', value: d.gross },
    { label: 'Refunds', value: d.refunds },
    { label: 'Sales', value: d.sale_count, count: true },
    { label: 'Cash', value: d.cash },
    { label: 'Card / POS', value: d.card },
    { label: 'Transfer', value: d.transfer },
    { label: 'Other (on account)', value: d.other },
    { label: 'Discounts given', value: d.discount },
    { label: 'VAT', value: d.vat },
    { label: 'Cash over / short', value: d.cash_variance },
    { label: 'Returns', value: d.return_count, count: true },
  ];
  if (d.void_count > 0) figures.push({ label: 'Voided sales', value: d.voided_value, note: `${d.void_count} voided` });
  if (d.other_channels_count > 0) figures.push({ label: 'Other channels', value: d.other_channels_net, note: `${d.other_channels_count} sales` });
  return figures;
}
