import { useState } from 'react';
import { Alert, Badge, Button, Drawer, Group, NumberInput, PasswordInput, SegmentedControl, Stack, Table, Text, TextInput } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { CancelLayaway, CompleteLayaway, GetLayawayDetail, GetLayaways, RecordLayawayPayment } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys } from '../../api/queries';
import { money } from '../../pos/catalogue';
import {
  cancelSplit,
  canComplete,
  LAYAWAY_STATUSES,
  LAYAWAY_TENDERS,
  matchLayaways,
  paymentNow,
  type LayawayDetail,
  type LayawayRow,
} from '../../pos/layaways';
import { useSession } from '../../session/session';

const layawayKey = keys.layaways;
const STATUS_COLOUR: Record<string, string> = { active: 'blue', completed: 'green', cancelled: 'gray' };

/** Layaways of this branch: a reference or customer finds one again; payments, completion and cancellation in its drawer. */
export function LayawaysTab() {
  const session = useSession();
  const [status, setStatus] = useState('active');
  const [search, setSearch] = useState('');
  const [openId, setOpenId] = useState<number | null>(null);
  const list = useQuery({
    queryKey: [...layawayKey, session.actingUserId, status],
    queryFn: async () => (await GetLayaways(session.actingUserId, status, 0)) as LayawayRow[],
  });
  const rows = matchLayaways(list.data ?? [], search);

  return (
    <Stack gap="sm">
      <Group align="flex-end" gap="sm">
        <TextInput
          label="Find a layaway"
          placeholder="LAY-… reference, customer or item"
          value={search}
          onChange={(e) => setSearch(e.currentTarget.value)}
          data-testid="layaway-search"
          w={280}
        />
        <SegmentedControl data={LAYAWAY_STATUSES} value={status} onChange={setStatus} data-testid="layaway-status" />
      </Group>
      {list.error && (
        <Alert color="red" title="The layaways could not be loaded">
          {errorText(list.error)}
        </Alert>
      )}
      <Table striped highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Reference</Table.Th>
            <Table.Th>Customer</Table.Th>
            <Table.Th>Items</Table.Th>
            <Table.Th>Status</Table.Th>
            <Table.Th ta="right">Total</Table.Th>
            <Table.Th ta="right">Paid</Table.Th>
            <Table.Th ta="right">Balance</Table.Th>
            <Table.Th ta="right">Days open</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((r) => (
            <Table.Tr key={r.id} onClick={() => setOpenId(r.id)} style={{ cursor: 'pointer' }} data-testid="layaway-row">
              <Table.Td ff="monospace">{r.reference}</Table.Td>
              <Table.Td>
                {r.customer_name}
                <Text size="xs" c="dimmed">
                  {r.customer_phone || r.customer_email}
                </Text>
              </Table.Td>
              <Table.Td>{r.item_summary}</Table.Td>
              <Table.Td>
                <Badge color={STATUS_COLOUR[r.status] ?? 'gray'}>{r.status}</Badge>
              </Table.Td>
              <Table.Td ta="right">{money(r.total_amount)}</Table.Td>
              <Table.Td ta="right">{money(r.amount_paid)}</Table.Td>
              <Table.Td ta="right">{money(r.balance)}</Table.Td>
              <Table.Td ta="right">{r.days_open}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {!list.isLoading && rows.length === 0 && (
        <Text c="dimmed" data-testid="layaways-empty">
          No layaways here.
        </Text>
      )}
      <LayawayDrawer id={openId} onClose={() => setOpenId(null)} />
    </Stack>
  );
}

function LayawayDrawer({ id, onClose }: { id: number | null; onClose: () => void }) {
  const session = useSession();
  const detail = useQuery({
    queryKey: [...layawayKey, 'detail', id],
    queryFn: async () => (await GetLayawayDetail(session.actingUserId, id ?? 0)) as LayawayDetail,
    enabled: id !== null,
  });
  const d = detail.data;
  const action = useAction([layawayKey, keys.sales, keys.products]);
  const [amount, setAmount] = useState<number | string>('');
  const [tender, setTender] = useState('cash');
  const [payRef, setPayRef] = useState('');
  const [cancelling, setCancelling] = useState(false);
  const [refund, setRefund] = useState<number | string>(0);
  const [reason, setReason] = useState('');
  const [pin, setPin] = useState('');
  const [note, setNote] = useState('');
  const writable = session.can('pos:write');

  const close = () => {
    setAmount('');
    setPayRef('');
    setCancelling(false);
    setRefund(0);
    setReason('');
    setPin('');
    setNote('');
    action.setError(null);
    onClose();
  };
  const split = d ? cancelSplit(d.paid, Number(refund) || 0) : { refund: 0, kept: 0 };

  return (
    <Drawer opened={id !== null} onClose={close} position="right" size="lg" title={d ? `Layaway ${d.reference}` : 'Layaway'}>
      {detail.error && <Alert color="red">{errorText(detail.error)}</Alert>}
      {d && (
        <Stack gap="sm" data-testid="layaway-detail">
          <Group justify="space-between">
            <div>
              <Text fw={600}>{d.customer_name}</Text>
              <Text size="sm" c="dimmed">
                {d.customer_phone} {d.customer_email}
              </Text>
            </div>
            <Badge color={STATUS_COLOUR[d.status] ?? 'gray'} data-testid="layaway-detail-status">
              {d.status}
            </Badge>
          </Group>
          <Table>
            <Table.Tbody>
              {d.items.map((it, i) => (
                <Table.Tr key={i}>
                  <Table.Td>
                    {it.quantity}× {it.name}
                  </Table.Td>
                  <Table.Td ff="monospace">{it.sku}</Table.Td>
                  <Table.Td ta="right">{money(it.line_total)}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
          <Group justify="space-between">
            <Text size="sm">Subtotal {money(d.subtotal)} · Discount {money(d.discount)} · VAT {money(d.vat)}</Text>
            <Text fw={600}>Total {money(d.total)}</Text>
          </Group>
          <Group justify="space-between">
            <Text>Paid {money(d.paid)}</Text>
            <Text fw={600} data-testid="layaway-balance">
              Balance {money(d.balance)}
            </Text>
          </Group>

          <Text fw={600}>Payments</Text>
          {d.payments.length === 0 && <Text c="dimmed">No payments yet.</Text>}
          {d.payments.map((p, i) => (
            <Group key={i} justify="space-between" data-testid="layaway-payment">
              <Text size="sm">
                {p.date} · {p.is_deposit ? 'deposit' : 'payment'} ({p.method}){p.reference ? ` · ${p.reference}` : ''}
              </Text>
              <Text size="sm">{money(p.amount)}</Text>
            </Group>
          ))}

          {d.status === 'cancelled' && (
            <Alert color="gray" title="Cancelled">
              {d.cancel_reason || 'No reason given'} · refunded {money(d.cancel_refunded)} · kept {money(d.cancel_forfeited)}
            </Alert>
          )}
          {d.status === 'completed' && (
            <Alert color="green" title="Completed">
              Completed as sale {d.completed_sale_id}
            </Alert>
          )}
          {action.error && (
            <Alert color="red" data-testid="layaway-error">
              {action.error}
            </Alert>
          )}
          {note && (
            <Text c="green" data-testid="layaway-note">
              {note}
            </Text>
          )}

          {writable && d.status === 'active' && !cancelling && (
            <Stack gap="xs">
              {d.balance > 0.01 && (
                <Group align="flex-end" grow>
                  <NumberInput label="Payment" min={0} decimalScale={2} value={amount} onChange={setAmount} data-testid="layaway-pay-amount" />
                  <SegmentedControl data={LAYAWAY_TENDERS} value={tender} onChange={setTender} />
                  <TextInput label="Reference (optional)" value={payRef} onChange={(e) => setPayRef(e.currentTarget.value)} />
                </Group>
              )}
              <Group>
                {d.balance > 0.01 && (
                  <Button
                    data-testid="layaway-pay"
                    loading={action.running === 'pay'}
                    disabled={paymentNow(d.balance, Number(amount)) <= 0}
                    onClick={() =>
                      void action
                        .run(() => RecordLayawayPayment(d.id, Number(amount), tender, payRef, '', session.actingUserId), 'pay')
                        .then((ok) => {
                          if (ok) {
                            setNote(`Payment of ${money(paymentNow(d.balance, Number(amount)))} recorded`);
                            setAmount('');
                            setPayRef('');
                          }
                        })
                    }
                  >
                    Record payment
                  </Button>
                )}
                <Button
                  color="green"
                  data-testid="layaway-complete"
                  disabled={!canComplete(d)}
                  title={canComplete(d) ? undefined : `${money(d.balance)} is still outstanding`}
                  loading={action.running === 'complete'}
                  onClick={() =>
                    void action
                      .run(() => CompleteLayaway(d.id, session.actingUserId), 'complete')
                      .then((ok) => ok && setNote('Layaway completed — the goods can go home'))
                  }
                >
                  Complete
                </Button>
                <Button color="red" variant="light" data-testid="layaway-cancel" onClick={() => setCancelling(true)}>
                  Cancel layaway
                </Button>
              </Group>
            </Stack>
          )}

          {writable && d.status === 'active' && cancelling && (
            <Stack gap="xs" data-testid="layaway-cancel-form">
              <Text size="sm">The goods go back on the shelf. Of {money(d.paid)} paid, choose what to hand back; the rest is kept.</Text>
              <Group align="flex-end" grow>
                <NumberInput label="Refund" min={0} max={d.paid} decimalScale={2} value={refund} onChange={setRefund} data-testid="layaway-refund" />
                <SegmentedControl data={LAYAWAY_TENDERS} value={tender} onChange={setTender} />
              </Group>
              <Text size="sm" data-testid="layaway-cancel-split">
                Refund {money(split.refund)} · kept {money(split.kept)}
              </Text>
              <TextInput label="Reason" value={reason} onChange={(e) => setReason(e.currentTarget.value)} data-testid="layaway-reason" />
              {d.paid > 0 && (
                <PasswordInput
                  label="Authoriser PIN"
                  description="Handing money back needs a manager who may refund"
                  value={pin}
                  onChange={(e) => setPin(e.currentTarget.value)}
                  data-testid="layaway-pin"
                />
              )}
              <Group>
                <Button
                  color="red"
                  data-testid="layaway-cancel-confirm"
                  loading={action.running === 'cancel'}
                  onClick={() =>
                    void action
                      .run(() => CancelLayaway(d.id, split.refund, tender, reason, pin, session.actingUserId), 'cancel')
                      .then((ok) => {
                        setPin('');
                        if (ok) {
                          setCancelling(false);
                          setNote(`Layaway cancelled — refund ${money(split.refund)}, kept ${money(split.kept)}`);
                        }
                      })
                  }
                >
                  Confirm cancellation
                </Button>
                <Button variant="default" onClick={() => setCancelling(false)}>
                  Back
                </Button>
              </Group>
            </Stack>
          )}
          <Text size="xs" c="dimmed">
            Reference {d.reference} — quote it to find this layaway again.
          </Text>
        </Stack>
      )}
    </Drawer>
  );
}
