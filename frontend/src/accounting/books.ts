// The accounting screens' rules that need no back end: the shapes of the statements the
// back end answers, the checks of a journal entry typed by hand, and the grouping of the
// chart of accounts.
import type { Account } from '../api/app';

export interface StatementRow {
  code: string;
  name: string;
  category: string;
  balance: number;
  debit?: number;
  credit?: number;
  /** Lines on accounts this till has not received yet. */
  unresolved?: boolean;
  /** A figure worked out, not an account (earnings not yet closed). */
  derived?: boolean;
}

export interface TrialBalance {
  as_at: string;
  accounts: StatementRow[];
  grand_total_debit: number;
  grand_total_credit: number;
  difference: number;
  is_balanced: boolean;
}

export interface BalanceSheet {
  as_at: string;
  total_assets: number;
  total_liabilities: number;
  total_equity: number;
  current_earnings: number;
  assets: StatementRow[];
  liabilities: StatementRow[];
  equity: StatementRow[];
  difference: number;
  is_balanced: boolean;
}

export interface ProfitAndLoss {
  period_start: string;
  period_end: string;
  total_revenue: number;
  total_cogs: number;
  gross_profit: number;
  total_expenses: number;
  net_income: number;
  revenue: StatementRow[];
  cogs: StatementRow[];
  expenses: StatementRow[];
  comparative?: { period_start: string; period_end: string; total_revenue: number; total_cogs: number; gross_profit: number; total_expenses: number; net_income: number };
  unallocated?: { total_revenue: number; total_cogs: number; total_expenses: number };
}

export interface CashFlow {
  period_start: string;
  period_end: string;
  operating: { net_income: number; add_non_cash_charges: number; change_in_working_assets: number; change_in_working_liabilities: number; lines: StatementRow[]; total: number };
  investing: { fixed_assets: number; total: number };
  financing: { owner_equity: number; borrowing: number; total: number };
  net_cash_change: number;
  actual_cash_change: number;
  reconciles: boolean;
  reconciliation_gap: number;
}

export interface VATReport {
  period_start: string;
  period_end: string;
  vat_collected: number;
  vat_paid_on_bills: number;
  vat_paid_on_expenses: number;
  vat_paid_total: number;
  net_vat_payable: number;
  vat_account_balance: number;
  daily_vat: { day: string; vat: number }[];
}

export interface EntrySource {
  source_kind: 'sale' | 'expense' | 'bill' | 'invoice' | 'journal';
  source: Record<string, unknown> | null;
}

/** Headings, subtotals and totals group the chart; they take no postings. */
export const isStructural = (a: Pick<Account, 'account_type'>): boolean => ['H', 'S', 'T'].includes(a.account_type);

/** The accounts a posting may use, by code. */
export const postable = (chart: readonly Account[]): Account[] => chart.filter((a) => !isStructural(a)).sort((a, b) => a.code.localeCompare(b.code));

export const CATEGORIES = ['asset', 'liability', 'equity', 'revenue', 'expense'] as const;

/** The chart in the order an accountant reads it: by category, then by code. */
export function chartByCategory(chart: readonly Account[]): { category: string; accounts: Account[] }[] {
  const order = (c: string) => {
    const i = (CATEGORIES as readonly string[]).indexOf(c.toLowerCase());
    return i < 0 ? CATEGORIES.length : i;
  };
  const groups = new Map<string, Account[]>();
  for (const a of [...chart].sort((x, y) => order(x.category) - order(y.category) || x.code.localeCompare(y.code))) {
    const key = a.category.toLowerCase();
    groups.set(key, [...(groups.get(key) ?? []), a]);
  }
  return [...groups].map(([category, accounts]) => ({ category, accounts }));
}

/** One line of a journal entry being typed: amounts as typed, '' for none. */
export interface DraftLine {
  accountId: number | null;
  debit: number | '';
  credit: number | '';
}

const amount = (v: number | ''): number => (v === '' || !Number.isFinite(v) ? 0 : v);
const kobo = (n: number) => Math.round(n * 100);

export function draftTotals(lines: readonly DraftLine[]): { debit: number; credit: number; difference: number } {
  const debit = kobo(lines.reduce((s, l) => s + amount(l.debit), 0));
  const credit = kobo(lines.reduce((s, l) => s + amount(l.credit), 0));
  return { debit: debit / 100, credit: credit / 100, difference: (debit - credit) / 100 };
}

/** Why the typed entry cannot be posted yet, or null. The back end checks the same again. */
export function draftProblem(description: string, lines: readonly DraftLine[]): string | null {
  const used = lines.filter((l) => l.accountId !== null || amount(l.debit) !== 0 || amount(l.credit) !== 0);
  if (!description.trim()) return 'Say what the entry is for.';
  if (used.length < 2) return 'An entry needs at least two lines.';
  for (const [i, l] of used.entries()) {
    if (l.accountId === null) return `Choose the account of line ${i + 1}.`;
    if (amount(l.debit) < 0 || amount(l.credit) < 0) return `Line ${i + 1} has a negative amount.`;
    if (amount(l.debit) !== 0 && amount(l.credit) !== 0) return `Line ${i + 1} has both a debit and a credit.`;
    if (amount(l.debit) === 0 && amount(l.credit) === 0) return `Line ${i + 1} has no amount.`;
  }
  const { difference } = draftTotals(used);
  if (difference !== 0) return `Debits and credits differ by ${Math.abs(difference).toFixed(2)}.`;
  return null;
}

/** The lines as the back end takes them. */
export function draftLinesForPosting(lines: readonly DraftLine[]): { account_id: number; debit: number; credit: number }[] {
  return lines
    .filter((l) => l.accountId !== null && (amount(l.debit) !== 0 || amount(l.credit) !== 0))
    .map((l) => ({ account_id: l.accountId as number, debit: amount(l.debit), credit: amount(l.credit) }));
}

/** Words for where an entry came from. */
export const SOURCE_WORDS: Record<EntrySource['source_kind'], string> = {
  sale: 'A sale at the till',
  expense: 'A recorded expense',
  bill: 'A supplier bill',
  invoice: 'A customer invoice',
  journal: 'A journal entry made by hand or by the system',
};
