import { useState } from 'react';
import { Alert, Button, Card, FileButton, Group, Select, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { CreateBill, CreateVendor, DeleteVendor, GetAPAgingReport, GetBills, GetVendors, ParseBillCSV, PayBill, PostBill, VoidBill } from '../../api/app';
import { useAction } from '../../api/action';
import { AgingView, DocumentTable, ItemsEditor, PaymentModal, docKeys, emptyItem, todayText, usePostableAccounts, type AgingReport, type DocRow, type ItemDraft } from './DocsCommon';

/** Suppliers, their bills (drafted, posted, paid, voided) and what is owed to them by age. */
export default function PayablesTab() {
  const action = useAction([docKeys.all]);
  const vendors = useQuery({ queryKey: docKeys.vendors, queryFn: GetVendors });
  const bills = useQuery({ queryKey: docKeys.bills, queryFn: () => GetBills(null, 'all', '', 0) });
  const [asAt, setAsAt] = useState(todayText());
  const aging = useQuery({ queryKey: docKeys.aging('ap', asAt), queryFn: () => GetAPAgingReport(null, asAt, 0) as Promise<AgingReport> });
  const { options: accountOptions } = usePostableAccounts(['expense', 'asset']);

  const [vendorName, setVendorName] = useState('');
  const [vendorPhone, setVendorPhone] = useState('');
  const [vendorEmail, setVendorEmail] = useState('');
  const [vendorID, setVendorID] = useState<string | null>(null);
  const [description, setDescription] = useState('');
  const [dueDay, setDueDay] = useState('');
  const [items, setItems] = useState<ItemDraft[]>([emptyItem()]);
  const [paying, setPaying] = useState<DocRow | null>(null);
  const [note, setNote] = useState('');

  const addVendor = async () => {
    const ok = await action.run(() => CreateVendor(vendorName.trim(), '', vendorPhone.trim(), vendorEmail.trim(), '', ''), 'vendor');
    if (ok) {
      setVendorName('');
      setVendorPhone('');
      setVendorEmail('');
    }
  };

  const importLines = async (file: File | null) => {
    if (!file) return;
    const text = await file.text();
    await action.run(async () => {
      const parsed = await ParseBillCSV(text);
      const lines = (parsed as ItemDraft[]).map((l) => ({ description: l.description, quantity: l.quantity, unit_price: l.unit_price, account_id: l.account_id }));
      if (lines.length === 0) throw new Error('the file has no bill lines under its header');
      setItems(lines);
      setNote(`Read ${lines.length} ${lines.length === 1 ? 'line' : 'lines'} from ${file.name}`);
    }, 'import');
  };

  const createBill = async () => {
    const ok = await action.run(() => CreateBill(Number(vendorID), description.trim(), dueDay, items.filter((i) => i.description.trim() || i.unit_price), null), 'bill');
    if (ok) {
      setDescription('');
      setDueDay('');
      setItems([emptyItem()]);
      setNote('Bill saved as a draft: post it to book it in the ledger.');
    }
  };

  const rows: DocRow[] = (bills.data ?? []).map((b) => ({
    id: b.id,
    reference: b.reference,
    party: b.vendor?.name ?? '',
    description: b.description,
    date: b.bill_date,
    due: b.due_date,
    total: b.total_amount,
    paid: b.amount_paid,
    status: b.status,
  }));

  return (
    <Stack gap="md">
      {(action.error || vendors.error || bills.error) && <Alert color="red" data-testid="payables-error">{action.error ?? String(vendors.error ?? bills.error)}</Alert>}
      {note && <Alert color="blue" withCloseButton onClose={() => setNote('')}>{note}</Alert>}

      <Card withBorder>
        <Title order={5}>Vendors</Title>
        <Group align="end" gap="xs" mt="xs">
          <TextInput label="Name" value={vendorName} onChange={(e) => setVendorName(e.currentTarget.value)} data-testid="vendor-name" />
          <TextInput label="Phone" value={vendorPhone} onChange={(e) => setVendorPhone(e.currentTarget.value)} />
          <TextInput label="Email" value={vendorEmail} onChange={(e) => setVendorEmail(e.currentTarget.value)} />
          <Button onClick={addVendor} disabled={!vendorName.trim()} loading={action.running === 'vendor'} data-testid="vendor-add">
            Add vendor
          </Button>
        </Group>
        <Table mt="xs">
          <Table.Tbody>
            {(vendors.data ?? []).map((v) => (
              <Table.Tr key={v.id} data-testid="vendor-row">
                <Table.Td>{v.name}</Table.Td>
                <Table.Td>{v.phone}</Table.Td>
                <Table.Td>{v.email}</Table.Td>
                <Table.Td ta="right">
                  <Button size="xs" variant="subtle" color="red" onClick={() => void action.run(() => DeleteVendor(v.id), 'delete vendor')}>
                    Remove
                  </Button>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Card>

      <Card withBorder>
        <Group justify="space-between">
          <Title order={5}>New bill</Title>
          <FileButton onChange={(f) => void importLines(f)} accept=".csv,text/csv">
            {(props) => (
              <Button {...props} variant="light" size="xs" data-testid="bill-import">
                Import lines from CSV
              </Button>
            )}
          </FileButton>
        </Group>
        <Group align="end" gap="xs" mt="xs">
          <Select label="Vendor" data={(vendors.data ?? []).map((v) => ({ value: String(v.id), label: v.name }))} value={vendorID} onChange={setVendorID} data-testid="bill-vendor" />
          <TextInput label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} style={{ flex: 1 }} data-testid="bill-description" />
          <TextInput label="Due" type="date" value={dueDay} onChange={(e) => setDueDay(e.currentTarget.value)} data-testid="bill-due" />
        </Group>
        <Text size="xs" c="dimmed" mt={4}>
          CSV columns: description, quantity, unit price, account code (optional), under a header line.
        </Text>
        <ItemsEditor items={items} onChange={setItems} accountOptions={accountOptions} />
        <Group justify="end" mt="xs">
          <Button onClick={createBill} disabled={!vendorID} loading={action.running === 'bill'} data-testid="bill-create">
            Save draft bill
          </Button>
        </Group>
      </Card>

      <Card withBorder>
        <Title order={5} mb="xs">
          Bills
        </Title>
        <DocumentTable
          rows={rows}
          party="Vendor"
          payLabel="Pay"
          testId="bills"
          onPost={(r) => void action.run(() => PostBill(r.id, null), 'post')}
          onPay={setPaying}
          onVoid={(r) => void action.run(() => VoidBill(r.id), 'void')}
        />
      </Card>

      <Card withBorder>
        <Group justify="space-between" mb="xs">
          <Title order={5}>Payables by age</Title>
          <TextInput type="date" value={asAt} onChange={(e) => setAsAt(e.currentTarget.value)} aria-label="As at" />
        </Group>
        <AgingView report={aging.data} party="vendor" testId="ap-aging" />
      </Card>

      <PaymentModal
        doc={paying}
        title="Pay bill"
        busy={action.running === 'pay'}
        onClose={() => setPaying(null)}
        onPay={async (amount, method, reference) => {
          if (paying && (await action.run(() => PayBill(paying.id, amount, method, reference), 'pay'))) setPaying(null);
        }}
      />
    </Stack>
  );
}
