// Pieces the accounting tabs share: the chart as a query, an account picker of postable
// accounts, the branch filter, and a money table cell.
import { Select, Table, type SelectProps } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { GetChartOfAccounts, type Account } from '../../api/app';
import { keys, useBranches } from '../../api/queries';
import { postable } from '../../accounting/books';
import { money } from '../../pos/catalogue';
import { localDay } from '../../pos/dayClose';

/** The chart of accounts with current balances. */
export const useChart = () => useQuery({ queryKey: keys.chartOfAccounts, queryFn: GetChartOfAccounts });

export const accountLabel = (a: Pick<Account, 'code' | 'name'>) => `${a.code} · ${a.name}`;

/** A searchable picker of the accounts a posting may use, optionally of some categories only. */
export function AccountPicker(
  props: { value: number | null; onChange: (id: number | null) => void; categories?: readonly string[] } & Omit<SelectProps, 'value' | 'onChange' | 'data'>,
) {
  const { value, onChange, categories, ...rest } = props;
  const chart = useChart();
  const accounts = postable(chart.data ?? []).filter((a) => !categories || categories.includes(a.category.toLowerCase()));
  return (
    <Select
      searchable
      placeholder="Account"
      nothingFoundMessage="No such account"
      {...rest}
      data={accounts.map((a) => ({ value: String(a.id), label: accountLabel(a) }))}
      value={value === null ? null : String(value)}
      onChange={(v) => onChange(v === null ? null : Number(v))}
    />
  );
}

/** All branches, or one; 0 means all (the back end narrows it to the user's own where it must). */
export function BranchFilter({ value, onChange }: { value: number; onChange: (id: number) => void }) {
  const branches = useBranches();
  const rows = branches.data ?? [];
  if (rows.length <= 1) return null;
  return (
    <Select
      label="Branch"
      w={200}
      data={[{ value: '0', label: 'All branches' }, ...rows.map((b) => ({ value: String(b.id), label: b.name }))]}
      value={String(value)}
      onChange={(v) => onChange(Number(v ?? 0))}
      allowDeselect={false}
      data-testid="books-branch"
    />
  );
}

/** A right-aligned money cell; blank for nothing when `blankZero`. */
export function MoneyTd({ value, blankZero = false, strong = false }: { value: number; blankZero?: boolean; strong?: boolean }) {
  return (
    <Table.Td ta="right" fw={strong ? 700 : undefined} style={{ fontVariantNumeric: 'tabular-nums' }}>
      {blankZero && Math.abs(value) < 0.005 ? '' : money(value)}
    </Table.Td>
  );
}

/** Today as the back end's day text, in local time. */
export const todayText = (): string => localDay(new Date());

/** The first day of this month, or of the year. */
export function startOfMonthText(): string {
  return `${todayText().slice(0, 8)}01`;
}
export function startOfYearText(): string {
  return `${todayText().slice(0, 5)}01-01`;
}
