// The financial statements for a chosen period and branch: trial balance, balance sheet,
// profit and loss, cash flow and the VAT report.
import { Alert, Badge, Group, SegmentedControl, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { GetBalanceSheet, GetCashFlowStatement, GetProfitAndLoss, GetTrialBalance, GetVATReport } from '../../api/app';
import { errorText } from '../../api/action';
import { keys } from '../../api/queries';
import type { BalanceSheet, CashFlow, ProfitAndLoss, StatementRow, TrialBalance, VATReport } from '../../accounting/books';
import { money } from '../../pos/catalogue';
import { useSession } from '../../session/session';
import { BranchFilter, MoneyTd, startOfYearText, todayText } from './shared';

type Kind = 'trial' | 'balance' | 'profit' | 'cash' | 'vat';
const KINDS: { value: Kind; label: string }[] = [
  { value: 'profit', label: 'Profit & loss' },
  { value: 'balance', label: 'Balance sheet' },
  { value: 'trial', label: 'Trial balance' },
  { value: 'cash', label: 'Cash flow' },
  { value: 'vat', label: 'VAT' },
];
/** Statements of a moment rather than of a period. */
const AS_AT: readonly Kind[] = ['trial', 'balance'];

export function StatementsTab() {
  const session = useSession();
  const [kind, setKind] = useState<Kind>('profit');
  const [from, setFrom] = useState(startOfYearText);
  const [to, setTo] = useState(todayText);
  const [branch, setBranch] = useState(0);
  const asAt = AS_AT.includes(kind);
  const problem = !asAt && from && to && from > to ? 'The period ends before it starts.' : null;

  const statement = useQuery({
    queryKey: [...keys.accounting, 'statement', kind, asAt ? '' : from, to, branch, session.actingUserId],
    enabled: !problem,
    queryFn: (): Promise<unknown> => {
      const user = session.actingUserId;
      switch (kind) {
        case 'trial':
          return GetTrialBalance(user, to, branch);
        case 'balance':
          return GetBalanceSheet(user, to, branch);
        case 'profit':
          return GetProfitAndLoss(user, from, to, branch);
        case 'cash':
          return GetCashFlowStatement(user, from, to, branch);
        case 'vat':
          return GetVATReport(user, from, to, branch);
      }
    },
  });

  return (
    <Stack gap="md">
      <Group align="flex-end" gap="md" wrap="wrap">
        <SegmentedControl value={kind} onChange={(v) => setKind(v as Kind)} data={KINDS} data-testid="statement-kind" />
        {!asAt && <TextInput label="From" type="date" value={from} onChange={(e) => setFrom(e.currentTarget.value)} data-testid="statement-from" />}
        <TextInput label={asAt ? 'As at' : 'To'} type="date" value={to} onChange={(e) => setTo(e.currentTarget.value)} data-testid="statement-to" />
        <BranchFilter value={branch} onChange={setBranch} />
      </Group>
      {problem && <Alert color="red">{problem}</Alert>}
      {statement.error && <Alert color="red">{errorText(statement.error)}</Alert>}
      {statement.data !== undefined && !problem && (
        <div data-testid={`statement-${kind}`}>
          {kind === 'trial' && <TrialBalanceView tb={statement.data as TrialBalance} />}
          {kind === 'balance' && <BalanceSheetView bs={statement.data as BalanceSheet} />}
          {kind === 'profit' && <ProfitAndLossView pl={statement.data as ProfitAndLoss} />}
          {kind === 'cash' && <CashFlowView cf={statement.data as CashFlow} />}
          {kind === 'vat' && <VATView vat={statement.data as VATReport} />}
        </div>
      )}
    </Stack>
  );
}

function Balanced({ ok, difference }: { ok: boolean; difference: number }) {
  return ok ? (
    <Badge color="green" data-testid="statement-balanced">
      Balanced
    </Badge>
  ) : (
    <Badge color="red" data-testid="statement-unbalanced">
      Out by {money(difference)}
    </Badge>
  );
}

function TrialBalanceView({ tb }: { tb: TrialBalance }) {
  return (
    <Stack gap="xs">
      <Group>
        <Title order={4}>Trial balance as at {tb.as_at}</Title>
        <Balanced ok={tb.is_balanced} difference={tb.difference} />
      </Group>
      <Table striped>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Account</Table.Th>
            <Table.Th ta="right">Debit</Table.Th>
            <Table.Th ta="right">Credit</Table.Th>
            <Table.Th ta="right">Balance</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {tb.accounts.map((r) => (
            <Table.Tr key={r.code || r.name} data-testid="statement-row" data-code={r.code}>
              <Table.Td>{r.code ? `${r.code} · ${r.name}` : <Text c="orange">{r.name}</Text>}</Table.Td>
              <MoneyTd value={r.debit ?? 0} blankZero />
              <MoneyTd value={r.credit ?? 0} blankZero />
              <MoneyTd value={r.balance} />
            </Table.Tr>
          ))}
        </Table.Tbody>
        <Table.Tfoot>
          <Table.Tr>
            <Table.Th>Total</Table.Th>
            <MoneyTd value={tb.grand_total_debit} strong />
            <MoneyTd value={tb.grand_total_credit} strong />
            <Table.Td />
          </Table.Tr>
        </Table.Tfoot>
      </Table>
    </Stack>
  );
}

/** Rows of accounts under a heading, with their total. */
function Section({ title, rows, total, testid }: { title: string; rows: StatementRow[]; total: number; testid: string }) {
  return (
    <>
      <Table.Tr>
        <Table.Th colSpan={2}>{title}</Table.Th>
      </Table.Tr>
      {rows.map((r) => (
        <Table.Tr key={`${r.code}-${r.name}`} data-testid="statement-row" data-code={r.code}>
          <Table.Td pl="lg">{r.code ? `${r.code} · ${r.name}` : <Text fs="italic">{r.name}</Text>}</Table.Td>
          <MoneyTd value={r.balance} />
        </Table.Tr>
      ))}
      <Table.Tr data-testid={testid}>
        <Table.Td fw={700}>Total {title.toLowerCase()}</Table.Td>
        <MoneyTd value={total} strong />
      </Table.Tr>
    </>
  );
}

function Figures({ rows }: { rows: [string, number, string?][] }) {
  return (
    <Table maw={560}>
      <Table.Tbody>
        {rows.map(([label, value, testid]) => (
          <Table.Tr key={label} data-testid={testid}>
            <Table.Td fw={testid ? 700 : undefined}>{label}</Table.Td>
            <MoneyTd value={value} strong={Boolean(testid)} />
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}

function BalanceSheetView({ bs }: { bs: BalanceSheet }) {
  return (
    <Stack gap="xs">
      <Group>
        <Title order={4}>Balance sheet as at {bs.as_at}</Title>
        <Balanced ok={bs.is_balanced} difference={bs.difference} />
      </Group>
      <Table maw={720}>
        <Table.Tbody>
          <Section title="Assets" rows={bs.assets} total={bs.total_assets} testid="bs-assets" />
          <Section title="Liabilities" rows={bs.liabilities} total={bs.total_liabilities} testid="bs-liabilities" />
          <Section title="Equity" rows={bs.equity} total={bs.total_equity} testid="bs-equity" />
        </Table.Tbody>
      </Table>
    </Stack>
  );
}

function ProfitAndLossView({ pl }: { pl: ProfitAndLoss }) {
  const before = pl.comparative;
  return (
    <Stack gap="xs">
      <Title order={4}>
        Profit and loss, {pl.period_start || 'the beginning'} to {pl.period_end}
      </Title>
      <Table maw={720}>
        <Table.Tbody>
          <Section title="Revenue" rows={pl.revenue} total={pl.total_revenue} testid="pl-revenue" />
          <Section title="Cost of goods sold" rows={pl.cogs} total={pl.total_cogs} testid="pl-cogs" />
          <Table.Tr data-testid="pl-gross">
            <Table.Td fw={700}>Gross profit</Table.Td>
            <MoneyTd value={pl.gross_profit} strong />
          </Table.Tr>
          <Section title="Expenses" rows={pl.expenses} total={pl.total_expenses} testid="pl-expenses" />
          <Table.Tr data-testid="pl-net">
            <Table.Td fw={700}>{pl.net_income >= 0 ? 'Net profit' : 'Net loss'}</Table.Td>
            <MoneyTd value={pl.net_income} strong />
          </Table.Tr>
        </Table.Tbody>
      </Table>
      {before && (
        <Text size="sm" c="dimmed" data-testid="pl-comparative">
          The period before ({before.period_start} to {before.period_end}): revenue {money(before.total_revenue)}, net {money(before.net_income)}.
        </Text>
      )}
      {pl.unallocated && (
        <Text size="sm" c="dimmed">
          Of these, booked to no branch: revenue {money(pl.unallocated.total_revenue)}, expenses {money(pl.unallocated.total_expenses + pl.unallocated.total_cogs)}.
        </Text>
      )}
    </Stack>
  );
}

function CashFlowView({ cf }: { cf: CashFlow }) {
  const rows: [string, number, string?][] = [
    ['Net income', cf.operating.net_income],
    ['Add back depreciation and other non-cash charges', cf.operating.add_non_cash_charges],
    ['Change in stock, receivables and other working assets', cf.operating.change_in_working_assets],
    ['Change in payables and other working liabilities', cf.operating.change_in_working_liabilities],
    ['Cash from operating activities', cf.operating.total, 'cf-operating'],
    ['Cash from investing (fixed assets)', cf.investing.total, 'cf-investing'],
    ['Owner money in and out', cf.financing.owner_equity],
    ['Borrowing', cf.financing.borrowing],
    ['Cash from financing activities', cf.financing.total, 'cf-financing'],
    ['Net change in cash', cf.net_cash_change, 'cf-net'],
    ['Change in the cash and bank accounts', cf.actual_cash_change, 'cf-actual'],
  ];
  return (
    <Stack gap="xs">
      <Group>
        <Title order={4}>
          Cash flow, {cf.period_start} to {cf.period_end}
        </Title>
        <Badge color={cf.reconciles ? 'green' : 'orange'}>{cf.reconciles ? 'Agrees with the cash accounts' : `Differs by ${money(cf.reconciliation_gap)}`}</Badge>
      </Group>
      <Figures rows={rows} />
    </Stack>
  );
}

function VATView({ vat }: { vat: VATReport }) {
  const rows: [string, number, string?][] = [
    ['VAT collected on sales (after refunds)', vat.vat_collected, 'vat-collected'],
    ['VAT paid on supplier bills', vat.vat_paid_on_bills],
    ['VAT paid on expenses', vat.vat_paid_on_expenses],
    ['VAT paid in total', vat.vat_paid_total],
    [vat.net_vat_payable >= 0 ? 'Net VAT payable' : 'Net VAT reclaimable', vat.net_vat_payable, 'vat-net'],
    ['Balance of the VAT account', vat.vat_account_balance],
  ];
  return (
    <Stack gap="xs">
      <Title order={4}>
        VAT, {vat.period_start} to {vat.period_end}
      </Title>
      <Figures rows={rows} />
      {vat.daily_vat.length > 0 && (
        <Table maw={360} striped>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Day</Table.Th>
              <Table.Th ta="right">VAT</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {vat.daily_vat.map((d) => (
              <Table.Tr key={d.day}>
                <Table.Td>{d.day}</Table.Td>
                <MoneyTd value={d.vat} />
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Stack>
  );
}
