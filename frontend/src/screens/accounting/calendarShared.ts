// What the fiscal calendar, asset, budget and gap-repair tabs share: their query keys, the
// shapes of the answers the back end writes as plain maps, and how a stored span of time
// reads as accounting days.
import {
  GetBudgetVsActual,
  GetCurrentFiscalPeriod,
  GetDepreciationSchedule,
  PreviewSaleLedgerGap,
  RepairSaleLedgerGap,
  RunMonthlyDepreciation,
  type Account,
  type FiscalPeriod,
} from '../../api/app';

/** Everything under 'accounting' goes stale together: a close, a depreciation run or a repair changes the journal the other accounting tabs show. */
export const calendarKeys = {
  all: ['accounting'] as const,
  years: ['accounting', 'fiscalYears'] as const,
  periods: ['accounting', 'fiscalPeriods'] as const,
  assets: ['accounting', 'fixedAssets'] as const,
  schedule: (id: number) => ['accounting', 'fixedAssets', 'schedule', id] as const,
  chart: ['accounting', 'chart'] as const,
  budgets: (period: number, user: number) => ['accounting', 'budgets', period, user] as const,
};

export interface ScheduleRow {
  period: number;
  period_label: string;
  depreciation: number;
  net_book_value: number;
}

export interface DepreciationRun {
  depreciated: number;
  failures: string[];
}

export interface BudgetRow {
  budget_id: number;
  account_id: number;
  account_code: string;
  account_name: string;
  category: string;
  budgeted_amount: number;
  actual_amount: number;
  variance: number;
  pct_of_budget: number;
  over_budget: boolean;
}

export interface GapPreview {
  sales_examined: number;
  missing: number;
  value: number;
  cost: number;
  days: { day: string; sales: number }[];
}

export interface GapRepair {
  sales_examined: number;
  already_in_books: number;
  posted: number;
  value_restored: number;
  earliest_missing: string;
  latest_missing: string;
  failed: number;
  failure_details: string[];
}

const DAY = 86_400_000;
const NOON = 43_200_000;

const dayText = (days: number) => new Date(days * DAY).toISOString().slice(0, 10);

/**
 * The accounting days a stored span holds: a posting of day D is stored at 12:00 UTC of D,
 * so the span's first day is the first whose noon is at or after its start, its last the
 * last whose noon is at or before its end. The same in every time zone.
 */
export function spanDays(start: string, end: string): { first: string; last: string } {
  const s = Date.parse(start);
  const e = Date.parse(end);
  if (Number.isNaN(s) || Number.isNaN(e)) return { first: '', last: '' };
  return { first: dayText(Math.ceil((s - NOON) / DAY)), last: dayText(Math.floor((e - NOON) / DAY)) };
}

/** Accounts that take postings (not headings, subtotals or totals), optionally of some categories. */
export function postable(chart: Account[] | undefined, categories?: string[]): Account[] {
  return (chart ?? []).filter(
    (a) => !['H', 'S', 'T'].includes(a.account_type) && (!categories || categories.includes(a.category.toLowerCase())),
  );
}

export const accountOptions = (accounts: Account[]) => accounts.map((a) => ({ value: String(a.id), label: `${a.code} ${a.name}` }));

export const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

// The operations whose answers the back end writes as plain maps, with those answers typed.
export const currentPeriod = () => GetCurrentFiscalPeriod() as Promise<FiscalPeriod | null>;
export const depreciationSchedule = (assetID: number) => GetDepreciationSchedule(assetID) as Promise<ScheduleRow[]>;
export const runDepreciation = (periodID: number) => RunMonthlyDepreciation(periodID) as Promise<DepreciationRun>;
export const budgetVsActual = (userID: number, periodID: number, branch: number) => GetBudgetVsActual(userID, periodID, branch) as Promise<BudgetRow[]>;
export const previewGap = (from: string, to: string) => PreviewSaleLedgerGap(from, to) as Promise<GapPreview>;
export const repairGap = (from: string, to: string) => RepairSaleLedgerGap(from, to) as Promise<GapRepair>;
