// The chart of accounts with balances, by category, and the form for an account of the
// business's own.
import { Alert, Badge, Button, Group, Modal, Select, Stack, Table, Text, TextInput } from '@mantine/core';
import { useState } from 'react';
import { CreateCustomAccount } from '../../api/app';
import { useAction } from '../../api/action';
import { keys } from '../../api/queries';
import { CATEGORIES, chartByCategory, isStructural } from '../../accounting/books';
import { useSession } from '../../session/session';
import { MoneyTd, useChart } from './shared';

const TYPES = [
  { value: 'G', label: 'G · ledger account (takes postings)' },
  { value: 'A', label: 'A · account (takes postings)' },
  { value: 'H', label: 'H · heading' },
  { value: 'S', label: 'S · subtotal' },
  { value: 'T', label: 'T · total' },
];

export function ChartTab() {
  const session = useSession();
  const chart = useChart();
  const [adding, setAdding] = useState(false);
  const [filter, setFilter] = useState('');
  const needle = filter.trim().toLowerCase();
  const shown = (chart.data ?? []).filter((a) => !needle || a.code.includes(needle) || a.name.toLowerCase().includes(needle));

  return (
    <Stack gap="sm">
      <Group justify="space-between">
        <TextInput placeholder="Find an account by code or name" value={filter} onChange={(e) => setFilter(e.currentTarget.value)} w={320} data-testid="chart-filter" />
        {session.can('accounting:write') && (
          <Button onClick={() => setAdding(true)} data-testid="chart-add">
            New account
          </Button>
        )}
      </Group>
      {chart.error && <Alert color="red">{String(chart.error)}</Alert>}
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Code</Table.Th>
            <Table.Th>Name</Table.Th>
            <Table.Th>Kind</Table.Th>
            <Table.Th ta="right">Balance</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {chartByCategory(shown).map((group) => [
            <Table.Tr key={group.category}>
              <Table.Th colSpan={4} tt="capitalize" bg="var(--mantine-color-default-hover)">
                {group.category}
              </Table.Th>
            </Table.Tr>,
            ...group.accounts.map((a) => (
              <Table.Tr key={a.id} data-testid="chart-row" data-code={a.code}>
                <Table.Td fw={isStructural(a) ? 700 : undefined}>{a.code}</Table.Td>
                <Table.Td fw={isStructural(a) ? 700 : undefined} pl={isStructural(a) ? undefined : 'lg'}>
                  {a.name} {!a.is_system && <Badge size="xs" variant="light">own</Badge>}
                </Table.Td>
                <Table.Td>
                  <Text size="xs" c="dimmed">
                    {a.sub_category.replaceAll('_', ' ')}
                  </Text>
                </Table.Td>
                {isStructural(a) ? <Table.Td /> : <MoneyTd value={a.current_balance} />}
              </Table.Tr>
            )),
          ])}
        </Table.Tbody>
      </Table>
      <NewAccount opened={adding} onClose={() => setAdding(false)} />
    </Stack>
  );
}

function NewAccount({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [code, setCode] = useState('');
  const [name, setName] = useState('');
  const [category, setCategory] = useState<string>('expense');
  const [subCategory, setSubCategory] = useState('operating_expense');
  const [type, setType] = useState('G');
  const action = useAction([keys.accounting]);
  const problem = !/^\d{3,6}$/.test(code.trim()) ? 'The code is 3 to 6 digits.' : !name.trim() ? 'Give the account a name.' : null;

  const save = async () => {
    if (await action.run(() => CreateCustomAccount(code.trim(), name.trim(), category, subCategory.trim(), type), 'save')) {
      setCode('');
      setName('');
      onClose();
    }
  };
  return (
    <Modal opened={opened} onClose={onClose} title="New account">
      <Stack gap="sm">
        <TextInput label="Code" value={code} onChange={(e) => setCode(e.currentTarget.value)} data-testid="account-code" />
        <TextInput label="Name" value={name} onChange={(e) => setName(e.currentTarget.value)} data-testid="account-name" />
        <Select label="Category" data={CATEGORIES.map((c) => ({ value: c, label: c[0].toUpperCase() + c.slice(1) }))} value={category} onChange={(v) => setCategory(v ?? 'expense')} allowDeselect={false} />
        <TextInput label="Sub-category" description="e.g. operating_expense, current_asset, fixed_asset" value={subCategory} onChange={(e) => setSubCategory(e.currentTarget.value)} />
        <Select label="Type" data={TYPES} value={type} onChange={(v) => setType(v ?? 'G')} allowDeselect={false} />
        {action.error && <Alert color="red">{action.error}</Alert>}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => void save()} disabled={problem !== null} loading={action.busy} title={problem ?? undefined} data-testid="account-save">
            Save account
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
