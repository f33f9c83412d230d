// The cart's customer: attach one found by name, phone or email, or add a new one on the
// spot. A registered customer with a phone or an email may buy on account.
import { useMemo, useState } from 'react';
import { ActionIcon, Alert, Button, Group, Modal, ScrollArea, Stack, Text, TextInput, UnstyledButton } from '@mantine/core';
import { saveCustomer, type Customer } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys, useCustomers } from '../../api/queries';
import type { CustomerLike } from '../../pos/payment';
import { useSession } from '../../session/session';
import { CustomerFields, useCustomerForm } from '../customers/CustomerFields';
import { customerInput, matchesCustomer } from '../customers/customerForm';

const MAX_MATCHES = 50;

function CustomerChooser({ opened, onClose, onChoose }: { opened: boolean; onClose: () => void; onChoose: (c: Customer) => void }) {
  const session = useSession();
  const customers = useCustomers();
  const [query, setQuery] = useState('');
  const [adding, setAdding] = useState(false);
  const { busy, error, setError, run } = useAction([keys.customers]);
  const form = useCustomerForm();

  const matches = useMemo(() => {
    const all = customers.data ?? [];
    return all.filter((c) => matchesCustomer(c, query)).slice(0, MAX_MATCHES);
  }, [customers.data, query]);

  const close = () => {
    setQuery('');
    setAdding(false);
    setError(null);
    form.reset();
    onClose();
  };

  const choose = (c: Customer) => {
    onChoose(c);
    close();
  };

  const startAdding = () => {
    form.reset();
    // What was typed into the search starts the new record.
    const q = query.trim();
    if (/^[+\d\s()-]{7,}$/.test(q)) form.setFieldValue('phone', q);
    else if (q.includes('@')) form.setFieldValue('email', q);
    else form.setFieldValue('name', q);
    setAdding(true);
  };

  const add = () =>
    run(async () => {
      const created = await saveCustomer(null, customerInput(form.values));
      choose(created);
    });

  return (
    <Modal opened={opened} onClose={close} title={adding ? 'New customer' : 'Attach a customer'} size="md">
      {adding ? (
        <form noValidate onSubmit={form.onSubmit(() => void add())}>
          <Stack>
            <CustomerFields form={form} compact />
            {error && <Alert color="red">{error}</Alert>}
            <Group justify="space-between">
              <Button variant="default" onClick={() => setAdding(false)}>
                Back to search
              </Button>
              <Button type="submit" loading={busy} data-testid="save-customer">
                Add and attach
              </Button>
            </Group>
          </Stack>
        </form>
      ) : (
        <Stack>
          <TextInput
            placeholder="Name, phone or email"
            value={query}
            onChange={(e) => setQuery(e.currentTarget.value)}
            aria-label="Find a customer"
            data-autofocus
            onKeyDown={(e) => {
              if (e.key === 'Enter' && matches.length === 1) choose(matches[0]!);
            }}
          />
          {customers.error && <Alert color="red">{errorText(customers.error)}</Alert>}
          <ScrollArea.Autosize mah={320}>
            <Stack gap={4}>
              {matches.map((c) => (
                <UnstyledButton key={c.id} onClick={() => choose(c)} className="pad-profile" data-testid="customer-option">
                  <Text size="sm" fw={500}>
                    {c.name}
                  </Text>
                  <Text size="xs" c="dimmed">
                    {[c.phone, c.email].filter(Boolean).join(' · ') || 'No phone or email'}
                  </Text>
                </UnstyledButton>
              ))}
              {customers.isSuccess && matches.length === 0 && <Text c="dimmed">Nobody matches.</Text>}
            </Stack>
          </ScrollArea.Autosize>
          {session.can('customers:write') && (
            <Button variant="light" onClick={startAdding}>
              New customer
            </Button>
          )}
        </Stack>
      )}
    </Modal>
  );
}

export function CartCustomer({ customer, onChange }: { customer: CustomerLike | null; onChange: (c: CustomerLike | null) => void }) {
  const session = useSession();
  const [open, setOpen] = useState(false);
  if (!session.can('customers:read')) return null;
  return (
    <>
      <Group justify="space-between" wrap="nowrap" gap="xs" data-testid="cart-customer">
        {customer ? (
          <>
            <div style={{ minWidth: 0 }}>
              <Text size="sm" fw={500} truncate>
                {customer.name}
              </Text>
              <Text size="xs" c="dimmed" truncate>
                {[customer.phone, customer.email].filter(Boolean).join(' · ') || 'No phone or email'}
              </Text>
            </div>
            <Group gap={4} wrap="nowrap">
              <Button size="xs" variant="subtle" onClick={() => setOpen(true)}>
                Change
              </Button>
              <ActionIcon variant="subtle" color="red" aria-label="Remove the customer" onClick={() => onChange(null)}>
                ✕
              </ActionIcon>
            </Group>
          </>
        ) : (
          <>
            <Text size="sm" c="dimmed">
              Walk-in Customer
            </Text>
            <Button size="xs" variant="light" onClick={() => setOpen(true)} data-testid="attach-customer">
              Attach customer
            </Button>
          </>
        )}
      </Group>
      <CustomerChooser opened={open} onClose={() => setOpen(false)} onChoose={(c) => onChange(c)} />
    </>
  );
}
