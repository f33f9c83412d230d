import { useState } from 'react';
import { Alert, Button, Card, Group, Select, Stack, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { CreateARInvoice, GetARAgingReport, GetARInvoices, GetCustomers, PostARInvoice, ReceiveARPayment, VoidARInvoice } from '../../api/app';
import { useAction } from '../../api/action';
import { keys } from '../../api/queries';
import { AgingView, DocumentTable, ItemsEditor, PaymentModal, docKeys, emptyItem, todayText, usePostableAccounts, type AgingReport, type DocRow, type ItemDraft } from './DocsCommon';

/** Customer invoices made outside the till: drafted, sent, paid in receipts, voided; and what is owed by age. */
export default function ReceivablesTab() {
  const action = useAction([docKeys.all]);
  const customers = useQuery({ queryKey: keys.customers, queryFn: GetCustomers });
  const invoices = useQuery({ queryKey: docKeys.invoices, queryFn: () => GetARInvoices(null, 'all', 0, 0) });
  const [asAt, setAsAt] = useState(todayText());
  const aging = useQuery({ queryKey: docKeys.aging('ar', asAt), queryFn: () => GetARAgingReport(null, asAt, 0) as Promise<AgingReport> });
  const { options: accountOptions } = usePostableAccounts(['revenue']);

  const [customerID, setCustomerID] = useState<string | null>(null);
  const [description, setDescription] = useState('');
  const [dueDay, setDueDay] = useState('');
  const [items, setItems] = useState<ItemDraft[]>([emptyItem()]);
  const [receiving, setReceiving] = useState<DocRow | null>(null);

  const create = async () => {
    const ok = await action.run(() => CreateARInvoice(Number(customerID ?? 0), description.trim(), dueDay, items.filter((i) => i.description.trim() || i.unit_price), null), 'invoice');
    if (ok) {
      setDescription('');
      setDueDay('');
      setItems([emptyItem()]);
    }
  };

  const rows: DocRow[] = (invoices.data ?? []).map((i) => ({
    id: i.id,
    reference: i.reference,
    party: (i.customer as { name?: string } | null | undefined)?.name ?? '',
    description: i.description,
    date: i.invoice_date,
    due: i.due_date,
    total: i.total_amount,
    paid: i.amount_paid,
    status: i.status,
  }));

  return (
    <Stack gap="md">
      {(action.error || invoices.error) && <Alert color="red" data-testid="receivables-error">{action.error ?? String(invoices.error)}</Alert>}
      <Card withBorder>
        <Title order={5}>New invoice</Title>
        <Group align="end" gap="xs" mt="xs">
          <Select label="Customer" searchable clearable data={(customers.data ?? []).map((c) => ({ value: String(c.id), label: c.name }))} value={customerID} onChange={setCustomerID} data-testid="invoice-customer" />
          <TextInput label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} style={{ flex: 1 }} data-testid="invoice-description" />
          <TextInput label="Due" type="date" value={dueDay} onChange={(e) => setDueDay(e.currentTarget.value)} data-testid="invoice-due" />
        </Group>
        <ItemsEditor items={items} onChange={setItems} accountOptions={accountOptions} />
        <Group justify="end" mt="xs">
          <Button onClick={create} loading={action.running === 'invoice'} data-testid="invoice-create">
            Save draft invoice
          </Button>
        </Group>
      </Card>
      <Card withBorder>
        <Title order={5} mb="xs">
          Invoices
        </Title>
        <DocumentTable
          rows={rows}
          party="Customer"
          payLabel="Receive"
          testId="invoices"
          onPost={(r) => void action.run(() => PostARInvoice(r.id, null), 'post')}
          onPay={setReceiving}
          onVoid={(r) => void action.run(() => VoidARInvoice(r.id), 'void')}
        />
      </Card>
      <Card withBorder>
        <Group justify="space-between" mb="xs">
          <Title order={5}>Receivables by age</Title>
          <TextInput type="date" value={asAt} onChange={(e) => setAsAt(e.currentTarget.value)} aria-label="As at" />
        </Group>
        <AgingView report={aging.data} party="customer" testId="ar-aging" />
      </Card>
      <PaymentModal
        doc={receiving}
        title="Receive payment for"
        busy={action.running === 'receive'}
        onClose={() => setReceiving(null)}
        onPay={async (amount, method, reference) => {
          if (receiving && (await action.run(() => ReceiveARPayment(receiving.id, amount, method, reference), 'receive'))) setReceiving(null);
        }}
      />
    </Stack>
  );
}
