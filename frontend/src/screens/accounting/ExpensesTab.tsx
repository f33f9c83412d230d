import { useState } from 'react';
import { Alert, Badge, Button, Card, Group, Modal, NumberInput, SegmentedControl, Select, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { GetExpenseSummary, GetExpenses, RecordExpense, VoidExpense, type Expense } from '../../api/app';
import { useAction } from '../../api/action';
import { money } from '../../pos/catalogue';
import { dayOf, docKeys, todayText, usePostableAccounts } from './DocsCommon';

interface ExpenseSummary {
  total: number;
  count: number;
  by_account: { code: string; name: string; total: number; count: number }[];
}

/** The first day of the current month, "YYYY-MM-DD". */
function monthStart(): string {
  return `${todayText().slice(0, 8)}01`;
}

/** Money spent out of the till or the bank, booked at once; listed by period, voided with a reason, summed by account. */
export default function ExpensesTab() {
  const action = useAction([docKeys.all]);
  const { options: accountOptions } = usePostableAccounts(['expense', 'asset']);
  const [from, setFrom] = useState(monthStart());
  const [to, setTo] = useState(todayText());
  const list = useQuery({ queryKey: [...docKeys.expenses, from, to], queryFn: () => GetExpenses(null, from, to, 0) });
  const summary = useQuery({ queryKey: [...docKeys.expenses, 'summary', from, to], queryFn: () => GetExpenseSummary(null, from, to, 0) as Promise<ExpenseSummary> });

  const [day, setDay] = useState(todayText());
  const [accountID, setAccountID] = useState<string | null>(null);
  const [amount, setAmount] = useState<number | ''>('');
  const [vat, setVat] = useState<number | ''>(0);
  const [paidFrom, setPaidFrom] = useState('cash');
  const [payee, setPayee] = useState('');
  const [description, setDescription] = useState('');
  const [voiding, setVoiding] = useState<Expense | null>(null);
  const [reason, setReason] = useState('');
  const [note, setNote] = useState('');

  const record = async () => {
    const ok = await action.run(async () => {
      const e = await RecordExpense({
        date: day,
        account_id: Number(accountID ?? 0),
        amount: typeof amount === 'number' ? amount : 0,
        vat: typeof vat === 'number' ? vat : 0,
        paid_from: paidFrom,
        paid_to: payee.trim(),
        description: description.trim(),
        recorded_by: 0,
        branch_id: null,
      });
      setNote(`Recorded ${e.reference}: ${money(e.total)} from ${e.paid_from}.`);
    }, 'record');
    if (ok) {
      setAmount('');
      setVat(0);
      setPayee('');
      setDescription('');
    }
  };

  const s = summary.data;
  return (
    <Stack gap="md">
      {action.error && <Alert color="red" data-testid="expense-error">{action.error}</Alert>}
      {note && (
        <Alert color="blue" withCloseButton onClose={() => setNote('')} data-testid="expense-note">
          {note}
        </Alert>
      )}
      <Card withBorder>
        <Title order={5}>Record an expense</Title>
        <Group align="end" gap="xs" mt="xs">
          <TextInput label="Date" type="date" value={day} onChange={(e) => setDay(e.currentTarget.value)} data-testid="expense-date" />
          <Select label="Spent on" data={accountOptions} searchable value={accountID} onChange={setAccountID} w={260} data-testid="expense-account" />
          <NumberInput label="Amount (before VAT)" value={amount} min={0} decimalScale={2} onChange={(v) => setAmount(typeof v === 'number' ? v : '')} data-testid="expense-amount" />
          <NumberInput label="VAT" value={vat} min={0} decimalScale={2} onChange={(v) => setVat(typeof v === 'number' ? v : '')} w={110} data-testid="expense-vat" />
        </Group>
        <Group align="end" gap="xs" mt="xs">
          <Stack gap={2}>
            <Text size="sm" fw={500}>
              Paid from
            </Text>
            <SegmentedControl data={[{ value: 'cash', label: 'Cash' }, { value: 'bank', label: 'Bank' }]} value={paidFrom} onChange={setPaidFrom} data-testid="expense-paid-from" />
          </Stack>
          <TextInput label="Paid to" value={payee} onChange={(e) => setPayee(e.currentTarget.value)} data-testid="expense-payee" />
          <TextInput label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} style={{ flex: 1 }} data-testid="expense-description" />
          <Button onClick={record} disabled={!accountID || typeof amount !== 'number' || amount <= 0} loading={action.running === 'record'} data-testid="expense-record">
            Record expense
          </Button>
        </Group>
      </Card>

      <Card withBorder>
        <Group justify="space-between" mb="xs">
          <Title order={5}>Expenses</Title>
          <Group gap="xs">
            <TextInput type="date" value={from} onChange={(e) => setFrom(e.currentTarget.value)} aria-label="From" />
            <TextInput type="date" value={to} onChange={(e) => setTo(e.currentTarget.value)} aria-label="To" />
          </Group>
        </Group>
        {s && (
          <Group gap="xl" mb="xs" data-testid="expense-summary">
            <Text fw={700} data-testid="expense-total">
              Spent {money(s.total)}
            </Text>
            <Text size="sm">{s.count} recorded (voided ones included)</Text>
            {s.by_account.map((a) => (
              <Text size="sm" key={a.code}>
                {a.code} {a.name}: {money(a.total)} ({a.count})
              </Text>
            ))}
          </Group>
        )}
        {(list.data ?? []).length === 0 ? (
          <Text c="dimmed">No expenses in this period.</Text>
        ) : (
          <Table highlightOnHover data-testid="expenses">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Date</Table.Th>
                <Table.Th>Reference</Table.Th>
                <Table.Th>Account</Table.Th>
                <Table.Th>Description</Table.Th>
                <Table.Th>Paid to</Table.Th>
                <Table.Th>From</Table.Th>
                <Table.Th ta="right">VAT</Table.Th>
                <Table.Th ta="right">Total</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {(list.data ?? []).map((e) => (
                <Table.Tr key={e.id} data-testid="expense-row">
                  <Table.Td>{dayOf(e.expense_date)}</Table.Td>
                  <Table.Td>{e.reference}</Table.Td>
                  <Table.Td>
                    {e.account_code} {e.account_name}
                  </Table.Td>
                  <Table.Td>{e.description}</Table.Td>
                  <Table.Td>{e.paid_to}</Table.Td>
                  <Table.Td>{e.paid_from}</Table.Td>
                  <Table.Td ta="right">{money(e.vat)}</Table.Td>
                  <Table.Td ta="right">{money(e.total)}</Table.Td>
                  <Table.Td ta="right">
                    {e.status === 'voided' ? (
                      <Badge color="red">voided</Badge>
                    ) : (
                      <Button size="xs" variant="subtle" color="red" onClick={() => setVoiding(e)} data-testid="expense-void">
                        Void
                      </Button>
                    )}
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        )}
      </Card>

      <Modal opened={voiding !== null} onClose={() => setVoiding(null)} title={`Void ${voiding?.reference ?? ''}`}>
        <Stack gap="sm">
          <Text size="sm">The ledger entry is reversed; the expense stays listed as voided.</Text>
          <TextInput label="Reason" value={reason} onChange={(e) => setReason(e.currentTarget.value)} data-testid="void-reason" />
          <Button
            color="red"
            disabled={!reason.trim()}
            loading={action.running === 'void'}
            onClick={async () => {
              if (voiding && (await action.run(() => VoidExpense(voiding.id, reason.trim()), 'void'))) {
                setVoiding(null);
                setReason('');
              }
            }}
            data-testid="void-confirm"
          >
            Void expense
          </Button>
        </Stack>
      </Modal>
    </Stack>
  );
}
