import { useMemo, useState } from 'react';
import { BarChart } from '@mantine/charts';
import { Alert, Badge, Button, Group, NumberInput, Paper, Select, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { DeleteBudget, GetChartOfAccounts, GetFiscalPeriods, SetBudget } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { money } from '../../pos/catalogue';
import { useSession } from '../../session/session';
import { accountOptions, budgetVsActual, calendarKeys, currentPeriod, postable } from './calendarShared';

/** Budgets of one fiscal period: set or delete them, and read each against what the ledger shows. */
export default function BudgetsTab() {
  const session = useSession();
  const canWrite = session.can('accounting:write');
  const periods = useQuery({ queryKey: calendarKeys.periods, queryFn: () => GetFiscalPeriods(0) });
  const current = useQuery({ queryKey: [...calendarKeys.periods, 'current'], queryFn: currentPeriod });
  const chart = useQuery({ queryKey: calendarKeys.chart, queryFn: GetChartOfAccounts });
  const [picked, setPicked] = useState<string | null>(null);
  const period = picked ?? (current.data ? String(current.data.id) : null);
  const rows = useQuery({
    queryKey: calendarKeys.budgets(Number(period ?? 0), session.actingUserId),
    queryFn: () => budgetVsActual(session.actingUserId, Number(period), 0),
    enabled: period !== null,
  });
  const action = useAction([calendarKeys.all]);
  const accounts = useMemo(() => accountOptions(postable(chart.data, ['revenue', 'expense'])), [chart.data]);
  const [account, setAccount] = useState<string | null>(null);
  const [amount, setAmount] = useState<number | ''>('');
  const [notes, setNotes] = useState('');

  const periodOptions = (periods.data ?? []).map((p) => ({ value: String(p.id), label: `${p.name}${p.fiscal_year ? ` · ${p.fiscal_year.name}` : ''}` }));
  const data = rows.data ?? [];
  const chartData = data.map((r) => ({ account: `${r.account_code} ${r.account_name}`, Budgeted: r.budgeted_amount, Actual: r.actual_amount }));

  const save = async () => {
    if (!period || !account || typeof amount !== 'number') return;
    if (await action.run(() => SetBudget(Number(account), Number(period), amount, notes.trim()), 'set')) {
      setAmount('');
      setNotes('');
    }
  };

  return (
    <Stack gap="md">
      {(periods.error || rows.error) && <Alert color="red">{errorText(periods.error ?? rows.error)}</Alert>}
      {action.error && (
        <Alert color="red" withCloseButton onClose={() => action.setError(null)}>
          {action.error}
        </Alert>
      )}
      <Select label="Fiscal period" aria-label="Budget period" data={periodOptions} value={period} onChange={setPicked} searchable w={320} />
      {canWrite && period && (
        <Paper withBorder p="sm">
          <Title order={5} mb="xs">
            Set a budget
          </Title>
          <Group align="end" grow>
            <Select label="Account" aria-label="Budget account" data={accounts} value={account} onChange={setAccount} searchable />
            <NumberInput label="Budgeted amount" min={0} decimalScale={2} thousandSeparator="," value={amount} onChange={(v) => setAmount(typeof v === 'number' ? v : '')} />
            <TextInput label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} />
            <Button onClick={() => void save()} loading={action.running === 'set'} disabled={!account || typeof amount !== 'number'}>
              Save budget
            </Button>
          </Group>
          <Text size="xs" c="dimmed" mt={4}>
            Saving again for the same account and period replaces its budget.
          </Text>
        </Paper>
      )}
      {data.length > 0 && (
        <Paper withBorder p="sm">
          <BarChart
            h={Math.max(160, data.length * 48)}
            data={chartData}
            dataKey="account"
            orientation="vertical"
            yAxisProps={{ width: 180 }}
            valueFormatter={(v) => money(v)}
            withLegend
            series={[
              { name: 'Budgeted', color: 'blue.5' },
              { name: 'Actual', color: 'orange.6' },
            ]}
          />
        </Paper>
      )}
      {period && data.length === 0 && !rows.isLoading && <Text c="dimmed">No budgets for this period.</Text>}
      {data.length > 0 && (
        <Table striped data-testid="budget-table">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Account</Table.Th>
              <Table.Th ta="right">Budgeted</Table.Th>
              <Table.Th ta="right">Actual</Table.Th>
              <Table.Th ta="right">Variance</Table.Th>
              <Table.Th ta="right">Of budget</Table.Th>
              <Table.Th />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {data.map((r) => (
              <Table.Tr key={r.budget_id} data-testid="budget-row">
                <Table.Td>
                  {r.account_code} {r.account_name}{' '}
                  {r.over_budget && (
                    <Badge color="red" size="sm" data-testid="over-budget">
                      Over budget
                    </Badge>
                  )}
                </Table.Td>
                <Table.Td ta="right">{money(r.budgeted_amount)}</Table.Td>
                <Table.Td ta="right">{money(r.actual_amount)}</Table.Td>
                <Table.Td ta="right" c={r.variance < 0 ? 'red' : undefined}>
                  {money(r.variance)}
                </Table.Td>
                <Table.Td ta="right">{r.pct_of_budget.toFixed(0)}%</Table.Td>
                <Table.Td>
                  {canWrite && (
                    <Button size="compact-xs" variant="subtle" color="red" onClick={() => void action.run(() => DeleteBudget(r.budget_id), 'delete')}>
                      Delete
                    </Button>
                  )}
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Stack>
  );
}
