// The customer directory: search, filters and sorting over a virtualised list; add, edit
// and delete; a customer's purchase history.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Alert, Badge, Button, Checkbox, Drawer, Group, Select, Stack, Table, Tabs, Text, TextInput } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useVirtualizer } from '@tanstack/react-virtual';
import { DeleteCustomer, GetCustomerHistory, saveCustomer, type Customer } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys, useCustomers } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { useSession } from '../../session/session';
import { CustomerFields, useCustomerForm } from './CustomerFields';
import { customerFormValues, customerInput, filterCustomers, NO_FILTER, type CustomerFilter } from './customerForm';
import { formatDateTime } from '../../pos/dates';

const ROW = 48;
const COLUMNS = 'minmax(0, 1.6fr) minmax(0, 1fr) minmax(0, 1.4fr) 90px 80px';

function History({ customer }: { customer: Customer }) {
  const history = useQuery({ queryKey: keys.customerHistory(customer.id), queryFn: () => GetCustomerHistory(customer.id) });
  if (history.isPending) return <Text c="dimmed">Loading…</Text>;
  if (history.error) return <Alert color="red">{errorText(history.error)}</Alert>;
  const sales = history.data;
  if (sales.length === 0) return <Text c="dimmed">No purchases yet.</Text>;
  const spent = sales.reduce((n, h) => n + (h.sale.total_amount ?? 0), 0);
  return (
    <Stack gap="xs">
      <Text size="sm">
        {sales.length} {sales.length === 1 ? 'purchase' : 'purchases'} · {money(spent)} in all
      </Text>
      <Table>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Date</Table.Th>
            <Table.Th>Items</Table.Th>
            <Table.Th>Paid by</Table.Th>
            <Table.Th ta="right">Total</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {sales.map(({ sale, items }) => (
            <Table.Tr key={sale.id} data-testid="history-row">
              <Table.Td>{formatDateTime(sale.created_at)}</Table.Td>
              <Table.Td>
                {(items ?? []).map((i) => (
                  <Text key={i.id} size="xs">
                    {i.quantity} × {i.product_name}
                    {i.variant_name && !['Standard', 'Default'].includes(i.variant_name) ? ` (${i.variant_name})` : ''}
                  </Text>
                ))}
              </Table.Td>
              <Table.Td>
                <Text size="xs">{sale.payment_method}</Text>
                {sale.payment_method.trim().toLowerCase() === 'account' && (
                  <Text size="xs" c="dimmed">
                    paid {money(sale.amount_paid ?? 0)} now
                  </Text>
                )}
              </Table.Td>
              <Table.Td ta="right">{money(sale.total_amount)}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Stack>
  );
}

function CustomerDrawer({ customer, onClose }: { customer: Customer | 'new' | null; onClose: () => void }) {
  const session = useSession();
  const form = useCustomerForm();
  const { busy, error, setError, run } = useAction([keys.customers]);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const existing = customer && customer !== 'new' ? customer : null;
  const canWrite = session.can('customers:write');

  useEffect(() => {
    if (customer === null) return;
    form.setValues(customerFormValues(existing));
    form.resetDirty();
    form.clearErrors();
    setError(null);
    setConfirmDelete(false);
    // Reset only when another customer is opened.
  }, [customer]);

  const act = async (f: () => Promise<unknown>) => {
    if (await run(f)) onClose();
  };

  const editor = (
    <form noValidate onSubmit={form.onSubmit((v) => void act(() => saveCustomer(existing?.id ?? null, customerInput(v))))}>
      <Stack>
        <fieldset disabled={!canWrite} style={{ border: 0, padding: 0, margin: 0 }}>
          <CustomerFields form={form} />
        </fieldset>
        {error && (
          <Alert color="red" data-testid="customer-error">
            {error}
          </Alert>
        )}
        <Group justify="space-between">
          {existing && session.can('customers:delete') ? (
            confirmDelete ? (
              <Group gap="xs">
                <Text size="sm">Delete {existing.name}?</Text>
                <Button color="red" size="xs" loading={busy} onClick={() => void act(() => DeleteCustomer(existing.id))}>
                  Delete
                </Button>
                <Button variant="default" size="xs" onClick={() => setConfirmDelete(false)}>
                  Keep
                </Button>
              </Group>
            ) : (
              <Button variant="subtle" color="red" onClick={() => setConfirmDelete(true)}>
                Delete customer
              </Button>
            )
          ) : (
            <span />
          )}
          {canWrite && (
            <Button type="submit" loading={busy} data-testid="save-customer">
              {existing ? 'Save changes' : 'Add customer'}
            </Button>
          )}
        </Group>
      </Stack>
    </form>
  );

  return (
    <Drawer opened={customer !== null} onClose={onClose} position="right" size="lg" title={existing ? existing.name : 'New customer'}>
      {existing ? (
        <Tabs defaultValue="profile" keepMounted={false}>
          <Tabs.List mb="md">
            <Tabs.Tab value="profile">Profile</Tabs.Tab>
            <Tabs.Tab value="history">Purchase history</Tabs.Tab>
          </Tabs.List>
          <Tabs.Panel value="profile">{editor}</Tabs.Panel>
          <Tabs.Panel value="history">
            <History customer={existing} />
          </Tabs.Panel>
        </Tabs>
      ) : (
        editor
      )}
    </Drawer>
  );
}

export function CustomersScreen() {
  const session = useSession();
  const customers = useCustomers();
  const [filter, setFilter] = useState<CustomerFilter>(NO_FILTER);
  const [open, setOpen] = useState<Customer | 'new' | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const shown = useMemo(() => filterCustomers(customers.data ?? [], filter, new Date()), [customers.data, filter]);
  const set = (f: Partial<CustomerFilter>) => setFilter((x) => ({ ...x, ...f }));

  const virtualizer = useVirtualizer({ count: shown.length, getScrollElement: () => scrollRef.current, estimateSize: () => ROW, overscan: 8 });

  return (
    <>
      <Group mb="xs">
        <TextInput
          placeholder="Search name, phone or email"
          value={filter.query}
          onChange={(e) => set({ query: e.currentTarget.value })}
          style={{ flex: 1 }}
          aria-label="Search customers"
        />
        <Select
          w={150}
          aria-label="Sort"
          value={filter.sort}
          onChange={(v) => set({ sort: v === 'newest' ? 'newest' : 'name' })}
          data={[
            { value: 'name', label: 'By name' },
            { value: 'newest', label: 'Newest first' },
          ]}
          allowDeselect={false}
        />
        {session.can('customers:write') && (
          <Button onClick={() => setOpen('new')} data-testid="add-customer">
            Add customer
          </Button>
        )}
      </Group>
      <Group mb="sm" gap="md">
        <Select
          size="xs"
          w={130}
          aria-label="Gender"
          value={filter.gender}
          onChange={(v) => set({ gender: v === 'male' || v === 'female' ? v : '' })}
          data={[
            { value: '', label: 'Any gender' },
            { value: 'female', label: 'Female' },
            { value: 'male', label: 'Male' },
          ]}
          allowDeselect={false}
        />
        <Checkbox size="xs" label="Birthday this month" checked={filter.birthdayThisMonth} onChange={(e) => set({ birthdayThisMonth: e.currentTarget.checked })} />
        <Checkbox size="xs" label="Has phone" checked={filter.hasPhone} onChange={(e) => set({ hasPhone: e.currentTarget.checked })} />
        <Checkbox size="xs" label="Has email" checked={filter.hasEmail} onChange={(e) => set({ hasEmail: e.currentTarget.checked })} />
        <Text size="xs" c="dimmed">
          {shown.length} of {customers.data?.length ?? 0}
        </Text>
      </Group>
      {customers.error && <Alert color="red">{errorText(customers.error)}</Alert>}
      <div style={{ display: 'grid', gridTemplateColumns: COLUMNS, gap: 8, padding: '4px 8px' }}>
        {['Name', 'Phone', 'Email', 'Birthday', 'Gender'].map((h) => (
          <Text key={h} size="xs" c="dimmed" fw={700}>
            {h}
          </Text>
        ))}
      </div>
      <div ref={scrollRef} style={{ height: 'calc(100dvh - 260px)', overflowY: 'auto' }} data-testid="customer-list">
        {!customers.isPending && shown.length === 0 && (
          <Text c="dimmed" p="md">
            {customers.data?.length ? 'Nobody matches.' : 'No customers yet.'}
          </Text>
        )}
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((row) => {
            const c = shown[row.index]!;
            return (
              <div
                key={c.id}
                data-testid="customer-row"
                className="list-row"
                onClick={() => setOpen(c)}
                style={{ height: ROW, transform: `translateY(${row.start}px)`, gridTemplateColumns: COLUMNS }}
              >
                <Text size="sm" fw={500} truncate>
                  {c.name}
                </Text>
                <Text size="sm" truncate>
                  {c.phone || '—'}
                </Text>
                <Text size="sm" c="dimmed" truncate>
                  {c.email || '—'}
                </Text>
                <Text size="sm">{c.birthday || '—'}</Text>
                <Text size="sm">{c.gender ? <Badge size="xs" variant="light">{c.gender}</Badge> : '—'}</Text>
              </div>
            );
          })}
        </div>
      </div>
      <CustomerDrawer customer={open} onClose={() => setOpen(null)} />
    </>
  );
}
