// Pieces shared by the accounting document tabs: their query keys, the chart's postable
// accounts, day texts, and the ageing chart with its rows.
import { useEffect, useState } from 'react';
import { BarChart } from '@mantine/charts';
import { Badge, Button, Group, Modal, NumberInput, Select, Stack, Table, Text, TextInput } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { GetChartOfAccounts, type Account } from '../../api/app';
import { money } from '../../pos/catalogue';

/** Everything under 'accounting' goes stale after a posting, so the ledger tabs refresh too. */
export const docKeys = {
  all: ['accounting'] as const,
  accounts: ['accounting', 'chart'] as const,
  vendors: ['accounting', 'docs', 'vendors'] as const,
  bills: ['accounting', 'docs', 'bills'] as const,
  invoices: ['accounting', 'docs', 'invoices'] as const,
  aging: (kind: 'ap' | 'ar', asAt: string) => ['accounting', 'docs', 'aging', kind, asAt] as const,
  banks: ['accounting', 'docs', 'banks'] as const,
  bankLines: (bank: number) => ['accounting', 'docs', 'bank', bank] as const,
  expenses: ['accounting', 'docs', 'expenses'] as const,
};

const STRUCTURAL = new Set(['H', 'S', 'T']);

/** The accounts a line may be booked to, optionally only of some categories, by code. */
export function usePostableAccounts(categories?: string[]) {
  const chart = useQuery({ queryKey: docKeys.accounts, queryFn: GetChartOfAccounts });
  const wanted = categories?.map((c) => c.toLowerCase());
  const accounts = (chart.data ?? []).filter(
    (a) => !STRUCTURAL.has((a.account_type || 'G').toUpperCase()) && (!wanted || wanted.includes(a.category.toLowerCase())),
  );
  return { accounts, options: accounts.map((a) => ({ value: String(a.id), label: `${a.code} ${a.name}` })), error: chart.error };
}

export function accountLabel(a: Pick<Account, 'code' | 'name'> | undefined): string {
  return a ? `${a.code} ${a.name}` : '';
}

/** Today as "YYYY-MM-DD" in the terminal's own zone. */
export function todayText(): string {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The local day of a stored time, "YYYY-MM-DD". */
export function dayOf(stored: string): string {
  const d = new Date(stored);
  if (Number.isNaN(d.getTime())) return '';
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export const PAYMENT_METHODS = [
  { value: 'cash', label: 'Cash' },
  { value: 'bank transfer', label: 'Bank transfer' },
  { value: 'card', label: 'Card' },
];

export function MethodSelect({ value, onChange, testId }: { value: string; onChange: (v: string) => void; testId?: string }) {
  return <Select label="Paid by" data={PAYMENT_METHODS} value={value} onChange={(v) => onChange(v ?? 'cash')} allowDeselect={false} data-testid={testId} />;
}

const BUCKETS: { key: string; label: string }[] = [
  { key: 'current', label: 'Current' },
  { key: '1_30', label: '1–30 days' },
  { key: '31_60', label: '31–60 days' },
  { key: '61_90', label: '61–90 days' },
  { key: 'over_90', label: 'Over 90 days' },
];

export interface AgingReport {
  as_at: string;
  buckets: Record<string, number>;
  rows: { reference: string; vendor?: string; customer?: string; due_date: string; outstanding: number; days_overdue: number; bucket: string }[];
}

/** The five age buckets as bars, then the documents still owed. */
export function AgingView({ report, party, testId }: { report: AgingReport | undefined; party: 'vendor' | 'customer'; testId: string }) {
  if (!report) return null;
  const data = BUCKETS.map((b) => ({ bucket: b.label, owed: report.buckets[b.key] ?? 0 }));
  const total = data.reduce((s, d) => s + d.owed, 0);
  const label = (key: string) => BUCKETS.find((b) => b.key === key)?.label ?? key;
  return (
    <Stack gap="xs" data-testid={testId}>
      <Text fw={600} data-testid={`${testId}-total`}>
        Owed as at {report.as_at}: {money(total)}
      </Text>
      <BarChart h={200} data={data} dataKey="bucket" valueFormatter={money} yAxisProps={{ width: 100 }} series={[{ name: 'owed', label: 'Owed', color: 'indigo.6' }]} />
      {report.rows.length === 0 ? (
        <Text c="dimmed">Nothing is owed.</Text>
      ) : (
        <Table>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Reference</Table.Th>
              <Table.Th>{party === 'vendor' ? 'Vendor' : 'Customer'}</Table.Th>
              <Table.Th>Due</Table.Th>
              <Table.Th ta="right">Days overdue</Table.Th>
              <Table.Th>Age</Table.Th>
              <Table.Th ta="right">Outstanding</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {report.rows.map((r) => (
              <Table.Tr key={r.reference} data-testid={`${testId}-row`}>
                <Table.Td>{r.reference}</Table.Td>
                <Table.Td>{(party === 'vendor' ? r.vendor : r.customer) || '—'}</Table.Td>
                <Table.Td>{r.due_date}</Table.Td>
                <Table.Td ta="right">{Math.max(0, r.days_overdue)}</Table.Td>
                <Table.Td>{label(r.bucket)}</Table.Td>
                <Table.Td ta="right">{money(r.outstanding)}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Stack>
  );
}

export interface ItemDraft {
  description: string;
  quantity: number;
  unit_price: number;
  account_id: number;
}

export const emptyItem = (): ItemDraft => ({ description: '', quantity: 1, unit_price: 0, account_id: 0 });

/** The lines of a new bill or invoice: description, quantity, unit price and account each. */
export function ItemsEditor({ items, onChange, accountOptions }: { items: ItemDraft[]; onChange: (items: ItemDraft[]) => void; accountOptions: { value: string; label: string }[] }) {
  const set = (i: number, patch: Partial<ItemDraft>) => onChange(items.map((it, j) => (j === i ? { ...it, ...patch } : it)));
  const total = items.reduce((s, it) => s + it.quantity * it.unit_price, 0);
  return (
    <Stack gap={4}>
      {items.map((it, i) => (
        <Group key={i} gap="xs" align="end" wrap="nowrap" data-testid="item-line">
          <TextInput label={i === 0 ? 'Description' : undefined} value={it.description} onChange={(e) => set(i, { description: e.currentTarget.value })} style={{ flex: 2 }} data-testid="item-description" />
          <NumberInput label={i === 0 ? 'Qty' : undefined} value={it.quantity} min={0} onChange={(v) => set(i, { quantity: Number(v) || 0 })} w={80} data-testid="item-quantity" />
          <NumberInput label={i === 0 ? 'Unit price' : undefined} value={it.unit_price} min={0} decimalScale={2} onChange={(v) => set(i, { unit_price: Number(v) || 0 })} w={130} data-testid="item-price" />
          <Select label={i === 0 ? 'Account' : undefined} data={accountOptions} searchable value={it.account_id ? String(it.account_id) : null} onChange={(v) => set(i, { account_id: Number(v) || 0 })} style={{ flex: 2 }} data-testid="item-account" />
          <Button variant="subtle" color="red" onClick={() => onChange(items.filter((_, j) => j !== i))} disabled={items.length === 1}>
            Remove
          </Button>
        </Group>
      ))}
      <Group justify="space-between">
        <Button variant="light" size="xs" onClick={() => onChange([...items, emptyItem()])}>
          Add line
        </Button>
        <Text fw={600}>Total {money(total)}</Text>
      </Group>
    </Stack>
  );
}

export interface DocRow {
  id: number;
  reference: string;
  party: string;
  description: string;
  date: string;
  due: string;
  total: number;
  paid: number;
  status: string;
}

const STATUS_COLOURS: Record<string, string> = { draft: 'gray', posted: 'blue', sent: 'blue', overdue: 'orange', partially_paid: 'yellow', paid: 'green', voided: 'red' };

/** Bills or invoices with their actions: post a draft, pay what is owed, void. */
export function DocumentTable({
  rows,
  party,
  onPost,
  onPay,
  onVoid,
  payLabel,
  testId,
}: {
  rows: DocRow[];
  party: string;
  onPost: (row: DocRow) => void;
  onPay: (row: DocRow) => void;
  onVoid: (row: DocRow) => void;
  payLabel: string;
  testId: string;
}) {
  if (rows.length === 0) return <Text c="dimmed">None yet.</Text>;
  return (
    <Table highlightOnHover data-testid={testId}>
      <Table.Thead>
        <Table.Tr>
          <Table.Th>Reference</Table.Th>
          <Table.Th>{party}</Table.Th>
          <Table.Th>Description</Table.Th>
          <Table.Th>Date</Table.Th>
          <Table.Th>Due</Table.Th>
          <Table.Th ta="right">Total</Table.Th>
          <Table.Th ta="right">Paid</Table.Th>
          <Table.Th>Status</Table.Th>
          <Table.Th />
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {rows.map((r) => {
          const payable = ['posted', 'sent', 'overdue', 'partially_paid'].includes(r.status);
          return (
            <Table.Tr key={r.id} data-testid={`${testId}-row`} data-reference={r.reference}>
              <Table.Td>{r.reference}</Table.Td>
              <Table.Td>{r.party || '—'}</Table.Td>
              <Table.Td>{r.description}</Table.Td>
              <Table.Td>{dayOf(r.date)}</Table.Td>
              <Table.Td>{dayOf(r.due)}</Table.Td>
              <Table.Td ta="right">{money(r.total)}</Table.Td>
              <Table.Td ta="right">{money(r.paid)}</Table.Td>
              <Table.Td>
                <Badge color={STATUS_COLOURS[r.status] ?? 'gray'} data-testid="doc-status">
                  {r.status.replace('_', ' ')}
                </Badge>
              </Table.Td>
              <Table.Td>
                <Group gap={4} wrap="nowrap">
                  {r.status === 'draft' && (
                    <Button size="xs" onClick={() => onPost(r)} data-testid="doc-post">
                      Post
                    </Button>
                  )}
                  {payable && (
                    <Button size="xs" variant="light" onClick={() => onPay(r)} data-testid="doc-pay">
                      {payLabel}
                    </Button>
                  )}
                  {r.status !== 'voided' && r.status !== 'paid' && (
                    <Button size="xs" variant="subtle" color="red" onClick={() => onVoid(r)} data-testid="doc-void">
                      Void
                    </Button>
                  )}
                </Group>
              </Table.Td>
            </Table.Tr>
          );
        })}
      </Table.Tbody>
    </Table>
  );
}

/** Asks how much was paid, how, and with what reference. */
export function PaymentModal({
  doc,
  title,
  busy,
  onClose,
  onPay,
}: {
  doc: DocRow | null;
  title: string;
  busy: boolean;
  onClose: () => void;
  onPay: (amount: number, method: string, reference: string) => void;
}) {
  const owed = doc ? Math.max(0, doc.total - doc.paid) : 0;
  const [amount, setAmount] = useState<number | ''>('');
  const [method, setMethod] = useState('cash');
  const [reference, setReference] = useState('');
  useEffect(() => {
    setAmount(owed > 0 ? Math.round(owed * 100) / 100 : '');
    setReference('');
  }, [doc?.id, owed]);
  return (
    <Modal opened={doc !== null} onClose={onClose} title={`${title} ${doc?.reference ?? ''}`}>
      <Stack gap="sm">
        <Text size="sm">Owed {money(owed)}</Text>
        <NumberInput label="Amount" value={amount} min={0} decimalScale={2} onChange={(v) => setAmount(typeof v === 'number' ? v : '')} data-testid="pay-amount" />
        <MethodSelect value={method} onChange={setMethod} testId="pay-method" />
        <TextInput label="Reference" value={reference} onChange={(e) => setReference(e.currentTarget.value)} />
        <Button loading={busy} disabled={typeof amount !== 'number' || amount <= 0} onClick={() => typeof amount === 'number' && onPay(amount, method, reference.trim())} data-testid="pay-confirm">
          Record payment
        </Button>
      </Stack>
    </Modal>
  );
}
