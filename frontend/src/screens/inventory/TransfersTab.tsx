// Stock sent to another branch, stock arriving from one, and the tenant's transfers so far.
// Sending takes the units off this branch's shelves once the cloud has the transfer;
// receiving books in what was counted, matched to this branch's items by SKU.
import { useState } from 'react';
import { ActionIcon, Alert, Badge, Button, Card, Group, NumberInput, Select, Stack, Table, Text, Title } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQuery } from '@tanstack/react-query';
import {
  GetPendingStockTransfers,
  GetTenantStockTransferHistory,
  InitiateStockTransfer,
  ReceiveStockTransfer,
} from '../../api/generated';
import { useAction } from '../../api/action';
import { keys, useBranches, useProducts, useTenantConfig } from '../../api/queries';
import { formatDateTime } from '../../pos/dates';
import { VariantPicker } from './shared';

interface TransferItem {
  id: number;
  variant_id: number;
  variant?: { id?: number; name?: string; sku?: string; product?: { name?: string }; product_name?: string };
  expected_quantity: number;
  received_quantity: number;
}

interface Transfer {
  id: number;
  reference: string;
  origin_branch_id: number;
  destination_branch_id: number;
  status: string;
  items: TransferItem[];
  sent_at: string;
  received_at?: string | null;
}

const transferKeys = { pending: ['transfers', 'pending'] as const, history: ['transfers', 'history'] as const };

/** The name a line is known by here: the item's own, else its product's. */
function itemName(item: TransferItem): string {
  const v = item.variant ?? {};
  const product = v.product?.name ?? v.product_name ?? '';
  const own = v.name && v.name !== 'Standard' && v.name !== 'Default' ? v.name : '';
  return [product, own].filter(Boolean).join(' · ') || `Item #${item.variant_id}`;
}

interface Line {
  key: number;
  variantId: string | null;
  quantity: number | string;
}

let lineKey = 0;
const newLine = (): Line => ({ key: ++lineKey, variantId: null, quantity: 1 });

function SendTransfer() {
  const products = useProducts();
  const branches = useBranches();
  const config = useTenantConfig();
  const [sent, setSent] = useState(false);
  const { busy, error, run } = useAction([keys.products, transferKeys.history]);
  const here = config.data?.branch_id ?? 0;
  const others = (branches.data ?? []).filter((b) => b.id !== here).map((b) => ({ value: String(b.id), label: b.name }));
  const form = useForm<{ destination: string | null; lines: Line[] }>({
    initialValues: { destination: null, lines: [newLine()] },
    validate: {
      destination: (v) => (v ? null : 'Choose the branch to send to'),
      lines: {
        variantId: (v) => (v ? null : 'Choose the item'),
        quantity: (v) => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? null : 'Whole units above 0'),
      },
    },
  });
  const submit = async (v: { destination: string | null; lines: Line[] }) => {
    setSent(false);
    const ok = await run(() =>
      InitiateStockTransfer(
        Number(v.destination),
        v.lines.map((l) => ({ variant_id: Number(l.variantId), expected_quantity: Number(l.quantity) })),
      ),
    );
    if (ok) {
      setSent(true);
      form.setValues({ destination: v.destination, lines: [newLine()] });
    }
  };
  return (
    <Card withBorder>
      <form onSubmit={form.onSubmit((v) => void submit(v))}>
        <Stack>
          <Title order={4}>Send stock to another branch</Title>
          <Select
            label="To branch"
            placeholder={others.length ? 'Choose a branch' : 'No other branch yet'}
            data={others}
            data-testid="transfer-destination"
            {...form.getInputProps('destination')}
          />
          {form.values.lines.map((l, i) => (
            <Group key={l.key} align="flex-end" wrap="nowrap">
              <VariantPicker
                products={products.data}
                value={l.variantId}
                onChange={(id) => form.setFieldValue(`lines.${i}.variantId`, id)}
                label={i === 0 ? 'Item' : ''}
                testId="transfer-item"
              />
              <NumberInput w={110} label={i === 0 ? 'Units' : ''} min={1} allowDecimal={false} data-testid="transfer-units" {...form.getInputProps(`lines.${i}.quantity`)} />
              <ActionIcon variant="subtle" color="red" mb={4} aria-label="Remove line" disabled={form.values.lines.length === 1} onClick={() => form.removeListItem('lines', i)}>
                ✕
              </ActionIcon>
            </Group>
          ))}
          {error && <Alert color="red" data-testid="transfer-error">{error}</Alert>}
          {sent && <Alert color="green" data-testid="transfer-sent">Sent. The units are off this branch's stock.</Alert>}
          <Group>
            <Button variant="light" onClick={() => form.insertListItem('lines', newLine())}>
              + Line
            </Button>
            <Button type="submit" loading={busy} data-testid="send-transfer">
              Send transfer
            </Button>
          </Group>
        </Stack>
      </form>
    </Card>
  );
}

/** A branch's name where this terminal knows it. */
function useBranchName(): (id: number) => string {
  const branches = useBranches();
  return (id) => branches.data?.find((b) => b.id === id)?.name ?? `Branch #${id}`;
}

function IncomingTransfer({ transfer }: { transfer: Transfer }) {
  const branchName = useBranchName();
  const [counted, setCounted] = useState<Record<number, number | string>>(() =>
    Object.fromEntries(transfer.items.map((i) => [i.id, i.expected_quantity])),
  );
  const { busy, error, run } = useAction([keys.products, transferKeys.pending, transferKeys.history]);
  const receive = () =>
    run(() =>
      ReceiveStockTransfer(
        transfer.id,
        transfer.items.map((i) => ({ variant_id: i.variant_id, received_quantity: Math.max(0, Number(counted[i.id] ?? 0)) })),
      ),
    );
  return (
    <Card withBorder data-testid="incoming-transfer">
      <Stack gap="xs">
        <Group justify="space-between">
          <Text fw={600}>{transfer.reference}</Text>
          <Text size="sm" c="dimmed">
            from {branchName(transfer.origin_branch_id)}, sent {formatDateTime(transfer.sent_at)}
          </Text>
        </Group>
        <Table>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Item</Table.Th>
              <Table.Th>SKU</Table.Th>
              <Table.Th>Sent</Table.Th>
              <Table.Th>Counted</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {transfer.items.map((i) => (
              <Table.Tr key={i.id}>
                <Table.Td>{itemName(i)}</Table.Td>
                <Table.Td>{i.variant?.sku ?? ''}</Table.Td>
                <Table.Td>{i.expected_quantity}</Table.Td>
                <Table.Td>
                  <NumberInput
                    w={100}
                    min={0}
                    allowDecimal={false}
                    aria-label={`Units of ${itemName(i)} counted`}
                    value={counted[i.id]}
                    onChange={(v) => setCounted((c) => ({ ...c, [i.id]: v }))}
                  />
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
        {error && <Alert color="red">{error}</Alert>}
        <Group justify="flex-end">
          <Button onClick={() => void receive()} loading={busy} data-testid="receive-transfer">
            Book in what arrived
          </Button>
        </Group>
      </Stack>
    </Card>
  );
}

export function TransfersTab() {
  const branchName = useBranchName();
  const pending = useQuery({ queryKey: transferKeys.pending, queryFn: async () => (await GetPendingStockTransfers()) as Transfer[] });
  const history = useQuery({ queryKey: transferKeys.history, queryFn: async () => (await GetTenantStockTransferHistory()) as Transfer[] });
  return (
    <Stack maw={960}>
      <SendTransfer />
      <Title order={4}>Arriving at this branch</Title>
      {(pending.data ?? []).length === 0 ? (
        <Text c="dimmed" data-testid="no-incoming">
          Nothing on its way here.
        </Text>
      ) : (
        (pending.data ?? []).map((t) => <IncomingTransfer key={t.id} transfer={t} />)
      )}
      <Title order={4}>All transfers</Title>
      {history.error ? (
        <Alert color="yellow">The transfer history needs the cloud: {String((history.error as Error).message ?? history.error)}</Alert>
      ) : (
        <Table striped>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Reference</Table.Th>
              <Table.Th>From</Table.Th>
              <Table.Th>To</Table.Th>
              <Table.Th>Units sent</Table.Th>
              <Table.Th>Units received</Table.Th>
              <Table.Th>Status</Table.Th>
              <Table.Th>Sent</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(history.data ?? []).map((t) => (
              <Table.Tr key={t.id} data-testid="transfer-row">
                <Table.Td>{t.reference}</Table.Td>
                <Table.Td>{branchName(t.origin_branch_id)}</Table.Td>
                <Table.Td>{branchName(t.destination_branch_id)}</Table.Td>
                <Table.Td>{t.items.reduce((n, i) => n + i.expected_quantity, 0)}</Table.Td>
                <Table.Td>{t.status === 'received' ? t.items.reduce((n, i) => n + i.received_quantity, 0) : '—'}</Table.Td>
                <Table.Td>
                  <Badge color={t.status === 'received' ? 'green' : 'yellow'}>{t.status}</Badge>
                </Table.Td>
                <Table.Td>{formatDateTime(t.sent_at)}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Stack>
  );
}
