import { useEffect, useRef, useState } from 'react';
import { Alert, Button, Drawer, Group, NumberInput, Select, Stack, Table, Text, TextInput } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { GetDebtorDetail, GetDebtors, RecordDebtorPayment, type DebtorSummary } from '../../api/app';
import { errorText } from '../../api/action';
import { keys, useTenantConfig } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { formatDate, formatDateTime } from '../../pos/dates';
import { newRepaymentId, repaymentAmount, repaymentReceipt, REPAYMENT_TENDERS, type RepaymentTender } from '../../pos/debtors';
import { printReceipt, setReceiptViewer } from '../../pos/printing';
import type { Receipt } from '../../pos/receipt';
import { useSession } from '../../session/session';
import { ReceiptModal } from '../pos/ReceiptModal';

const debtorKeys = {
  list: (user: number) => [...keys.customers, 'debtors', user] as const,
  detail: (user: number, customer: number) => [...keys.customers, 'debtors', user, customer] as const,
};

/** Customers who owe on credit sales, largest balance first; one opens to its sales, repayments and a repayment form. */
export function DebtorsTab() {
  const session = useSession();
  const [open, setOpen] = useState<DebtorSummary | null>(null);
  const [receipt, setReceipt] = useState<{ html: string; receipt: Receipt; note: string } | null>(null);
  useEffect(() => setReceiptViewer((html, r, note) => setReceipt({ html, receipt: r, note })), []);

  const debtors = useQuery({
    queryKey: debtorKeys.list(session.actingUserId),
    queryFn: () => GetDebtors(session.actingUserId, 0),
  });
  const rows = debtors.data ?? [];
  const owed = rows.reduce((sum, d) => sum + d.outstanding, 0);

  return (
    <Stack gap="sm">
      {debtors.error && <Alert color="red">{errorText(debtors.error)}</Alert>}
      <Text fw={600} data-testid="debtors-total">
        {rows.length} {rows.length === 1 ? 'customer owes' : 'customers owe'} {money(owed)}
      </Text>
      {rows.length === 0 && !debtors.isLoading ? (
        <Text c="dimmed">No customer owes anything on account.</Text>
      ) : (
        <Table highlightOnHover>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Customer</Table.Th>
              <Table.Th>Phone</Table.Th>
              <Table.Th ta="right">Credit</Table.Th>
              <Table.Th ta="right">Repaid</Table.Th>
              <Table.Th ta="right">Outstanding</Table.Th>
              <Table.Th>Oldest unpaid</Table.Th>
              <Table.Th ta="right">Days</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((d) => (
              <Table.Tr key={d.customer_id} data-testid="debtor-row" style={{ cursor: 'pointer' }} onClick={() => setOpen(d)}>
                <Table.Td>{d.name || `Customer #${d.customer_id}`}</Table.Td>
                <Table.Td>{d.phone}</Table.Td>
                <Table.Td ta="right">{money(d.credit_total)}</Table.Td>
                <Table.Td ta="right">{money(d.paid_total)}</Table.Td>
                <Table.Td ta="right" fw={700}>
                  {money(d.outstanding)}
                </Table.Td>
                <Table.Td>{formatDate(d.oldest_unpaid_date)}</Table.Td>
                <Table.Td ta="right">{d.days_outstanding}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
      <DebtorDrawer debtor={open} onClose={() => setOpen(null)} />
      <ReceiptModal html={receipt?.html ?? null} receipt={receipt?.receipt ?? null} note={receipt?.note} onClose={() => setReceipt(null)} />
    </Stack>
  );
}

function DebtorDrawer({ debtor, onClose }: { debtor: DebtorSummary | null; onClose: () => void }) {
  const session = useSession();
  const config = useTenantConfig();
  const queryClient = useQueryClient();
  const customerId = debtor?.customer_id ?? 0;
  const detail = useQuery({
    queryKey: debtorKeys.detail(session.actingUserId, customerId),
    queryFn: () => GetDebtorDetail(session.actingUserId, customerId),
    enabled: customerId > 0,
  });
  const [amount, setAmount] = useState<number | ''>('');
  const [tender, setTender] = useState<RepaymentTender>('cash');
  const [reference, setReference] = useState('');
  const [notes, setNotes] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  // One identity per repayment until it is recorded: a retry after an error sends the same
  // one, so the back end records it once.
  const attempt = useRef(newRepaymentId());

  const outstanding = detail.data?.outstanding ?? debtor?.outstanding ?? 0;
  const willRecord = repaymentAmount(typeof amount === 'number' ? amount : 0, outstanding);
  const name = debtor?.name || `Customer #${customerId}`;

  const close = () => {
    setAmount('');
    setReference('');
    setNotes('');
    setError('');
    setNote('');
    onClose();
  };

  const record = async () => {
    if (willRecord <= 0) return;
    setBusy(true);
    setError('');
    setNote('');
    try {
      const paid = await RecordDebtorPayment(customerId, willRecord, tender, reference.trim(), notes.trim(), session.actingUserId, attempt.current);
      attempt.current = newRepaymentId();
      setAmount('');
      setReference('');
      setNotes('');
      void queryClient.invalidateQueries({ queryKey: keys.customers });
      const slip = repaymentReceipt(paid, name, outstanding, {
        storeName: config.data?.company_name || 'RETAIL STORE',
        branchName: config.data?.branch_name || undefined,
        logo: config.data?.company_logo || undefined,
      }, { date: formatDateTime(new Date()), cashier: session.user?.username || undefined });
      const printed = await printReceipt(slip);
      setNote(`Recorded ${money(paid.amount)} (${paid.reference}). ${printed.message}`);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const d = detail.data;
  return (
    <Drawer opened={debtor !== null} onClose={close} position="right" size="lg" title={name}>
      <Stack gap="sm" data-testid="debtor-detail">
        {detail.error && <Alert color="red">{errorText(detail.error)}</Alert>}
        <Group gap="lg">
          <Text size="sm">Credit {money(d?.credit_total ?? 0)}</Text>
          <Text size="sm">Repaid {money(d?.paid_total ?? 0)}</Text>
          <Text fw={700} data-testid="debtor-outstanding">
            Outstanding {money(outstanding)}
          </Text>
        </Group>

        <Text fw={600}>Credit sales</Text>
        <Table>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Date</Table.Th>
              <Table.Th>Sale</Table.Th>
              <Table.Th ta="right">Owed</Table.Th>
              <Table.Th ta="right">Repaid</Table.Th>
              <Table.Th ta="right">Left</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(d?.sales ?? []).map((s) => (
              <Table.Tr key={s.sale_id} data-testid="debtor-sale">
                <Table.Td>{s.date}</Table.Td>
                <Table.Td>{s.sale_id.slice(0, 8)}</Table.Td>
                <Table.Td ta="right">{money(s.amount)}</Table.Td>
                <Table.Td ta="right">{money(s.paid)}</Table.Td>
                <Table.Td ta="right">{money(s.outstanding)}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>

        <Text fw={600}>Repayments</Text>
        {(d?.payments ?? []).length === 0 ? (
          <Text size="sm" c="dimmed">
            None yet.
          </Text>
        ) : (
          <Table>
            <Table.Tbody>
              {(d?.payments ?? []).map((p) => (
                <Table.Tr key={p.id} data-testid="debtor-payment">
                  <Table.Td>{p.date}</Table.Td>
                  <Table.Td>{p.reference}</Table.Td>
                  <Table.Td>{p.payment_method}</Table.Td>
                  <Table.Td ta="right">{money(p.amount)}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        )}

        {session.can('pos:write') && outstanding > 0.01 && (
          <Stack gap="xs">
            <Text fw={600}>Record a repayment</Text>
            <Group grow>
              <NumberInput label="Amount" aria-label="Repayment amount" min={0} decimalScale={2} value={amount} onChange={(v) => setAmount(typeof v === 'number' ? v : '')} />
              <Select label="Paid by" aria-label="Paid by" data={REPAYMENT_TENDERS} value={tender} onChange={(v) => v && setTender(v as RepaymentTender)} allowDeselect={false} />
            </Group>
            <Group grow>
              <TextInput label="Reference (optional)" value={reference} onChange={(e) => setReference(e.currentTarget.value)} />
              <TextInput label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} />
            </Group>
            {typeof amount === 'number' && amount > outstanding && (
              <Text size="sm" c="dimmed">
                Only {money(outstanding)} is owed; that is what will be recorded.
              </Text>
            )}
            <Button onClick={() => void record()} loading={busy} disabled={willRecord <= 0}>
              Record {willRecord > 0 ? money(willRecord) : 'repayment'} and print receipt
            </Button>
          </Stack>
        )}
        {error && <Alert color="red">{error}</Alert>}
        {note && (
          <Alert color="green" data-testid="repayment-note">
            {note}
          </Alert>
        )}
      </Stack>
    </Drawer>
  );
}
