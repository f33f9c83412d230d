// The general ledger: entries of a period with their lines, where each came from, reversal
// and void, and a journal entry typed by hand.
import { ActionIcon, Alert, Badge, Button, Drawer, Group, Modal, NumberInput, Stack, Table, Text, TextInput } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { Fragment, useState } from 'react';
import { GetJournalEntries, GetJournalEntrySource, PostJournalEntry, ReverseJournalEntry, VoidJournalEntry, type JournalEntry } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys } from '../../api/queries';
import { draftLinesForPosting, draftProblem, draftTotals, SOURCE_WORDS, type DraftLine, type EntrySource } from '../../accounting/books';
import { money } from '../../pos/catalogue';
import { formatDate, formatDateTime } from '../../pos/dates';
import { useSession } from '../../session/session';
import { AccountPicker, MoneyTd, startOfMonthText, todayText } from './shared';

const STATUS_COLOURS: Record<string, string> = { posted: 'green', reversed: 'orange', voided: 'gray' };

export function LedgerTab() {
  const session = useSession();
  const [from, setFrom] = useState(startOfMonthText);
  const [to, setTo] = useState(todayText);
  const [open, setOpen] = useState<number | null>(null);
  const [source, setSource] = useState<JournalEntry | null>(null);
  const [writing, setWriting] = useState(false);
  const [undoing, setUndoing] = useState<{ entry: JournalEntry; how: 'reverse' | 'void' } | null>(null);
  const entries = useQuery({
    queryKey: [...keys.accounting, 'journal', from, to],
    queryFn: () => GetJournalEntries(from, to, 500),
  });
  const rows = entries.data ?? [];
  const mayWrite = session.can('accounting:write');

  return (
    <Stack gap="sm">
      <Group align="flex-end" justify="space-between">
        <Group align="flex-end">
          <TextInput label="From" type="date" value={from} onChange={(e) => setFrom(e.currentTarget.value)} data-testid="journal-from" />
          <TextInput label="To" type="date" value={to} onChange={(e) => setTo(e.currentTarget.value)} data-testid="journal-to" />
          <Text size="sm" c="dimmed">
            {rows.length === 500 ? 'The latest 500 entries' : `${rows.length} ${rows.length === 1 ? 'entry' : 'entries'}`}
          </Text>
        </Group>
        {mayWrite && (
          <Button onClick={() => setWriting(true)} data-testid="journal-new">
            New journal entry
          </Button>
        )}
      </Group>
      {entries.error && <Alert color="red">{errorText(entries.error)}</Alert>}
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Date</Table.Th>
            <Table.Th>Reference</Table.Th>
            <Table.Th>Description</Table.Th>
            <Table.Th ta="right">Amount</Table.Th>
            <Table.Th>Status</Table.Th>
            <Table.Th />
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((e) => {
            const amount = e.lines.reduce((s, l) => s + l.debit, 0);
            return (
              <Fragment key={e.id}>
                <Table.Tr data-testid="journal-row" data-reference={e.reference} style={{ cursor: 'pointer' }} onClick={() => setOpen(open === e.id ? null : e.id)}>
                  <Table.Td>{formatDate(e.transaction_date)}</Table.Td>
                  <Table.Td>{e.reference}</Table.Td>
                  <Table.Td>{e.description}</Table.Td>
                  <MoneyTd value={amount} />
                  <Table.Td>
                    <Badge color={STATUS_COLOURS[e.status] ?? 'blue'} variant="light">
                      {e.status}
                    </Badge>
                    {e.is_closing_entry && (
                      <Badge ml={4} variant="outline">
                        year end
                      </Badge>
                    )}
                  </Table.Td>
                  <Table.Td onClick={(ev) => ev.stopPropagation()}>
                    <Group gap={4} wrap="nowrap">
                      <Button size="compact-xs" variant="subtle" onClick={() => setSource(e)} data-testid="journal-source">
                        See what this entry came from
                      </Button>
                      {mayWrite && e.status === 'posted' && (
                        <>
                          <Button size="compact-xs" variant="subtle" onClick={() => setUndoing({ entry: e, how: 'reverse' })} data-testid="journal-reverse">
                            Reverse
                          </Button>
                          <Button size="compact-xs" variant="subtle" color="red" onClick={() => setUndoing({ entry: e, how: 'void' })}>
                            Void
                          </Button>
                        </>
                      )}
                    </Group>
                  </Table.Td>
                </Table.Tr>
                {open === e.id &&
                  e.lines.map((l) => (
                    <Table.Tr key={`line-${l.id}`} bg="var(--mantine-color-default-hover)" data-testid="journal-line">
                      <Table.Td />
                      <Table.Td colSpan={2} pl="xl">
                        {l.account_code} · {l.account_name}
                      </Table.Td>
                      <Table.Td ta="right">{l.debit ? `Dr ${money(l.debit)}` : `Cr ${money(l.credit)}`}</Table.Td>
                      <Table.Td colSpan={2} />
                    </Table.Tr>
                  ))}
              </Fragment>
            );
          })}
        </Table.Tbody>
      </Table>
      <SourceDrawer entry={source} onClose={() => setSource(null)} />
      <NewEntry opened={writing} onClose={() => setWriting(false)} />
      <UndoEntry target={undoing} onClose={() => setUndoing(null)} />
    </Stack>
  );
}

function SourceDrawer({ entry, onClose }: { entry: JournalEntry | null; onClose: () => void }) {
  const source = useQuery({
    queryKey: [...keys.accounting, 'source', entry?.id],
    queryFn: () => GetJournalEntrySource(entry?.id ?? 0) as Promise<EntrySource>,
    enabled: entry !== null,
  });
  const doc = source.data?.source ?? null;
  const field = (k: string) => (doc && doc[k] !== undefined && doc[k] !== null ? String(doc[k]) : '');
  const facts: [string, string][] = doc
    ? (
        [
          ['Reference', field('reference') || field('id')],
          ['Date', formatDateTime(field('created_at') || field('expense_date') || field('bill_date') || field('invoice_date'))],
          ['Customer', field('customer_name')],
          ['Paid to', field('paid_to')],
          ['Description', field('description')],
          ['Payment', field('payment_method') || field('paid_from')],
          ['Status', field('status')],
          ['Total', doc.total_amount !== undefined ? money(Number(doc.total_amount)) : doc.total !== undefined ? money(Number(doc.total)) : ''],
        ] as [string, string][]
      ).filter(([, v]) => v !== '')
    : [];
  return (
    <Drawer opened={entry !== null} onClose={onClose} position="right" size="md" title={entry ? `Where ${entry.reference || 'this entry'} came from` : ''}>
      {source.error && <Alert color="red">{errorText(source.error)}</Alert>}
      {source.data && (
        <Stack gap="sm" data-testid="journal-source-drawer">
          <Text fw={600}>{SOURCE_WORDS[source.data.source_kind] ?? source.data.source_kind}</Text>
          {facts.length > 0 && (
            <Table>
              <Table.Tbody>
                {facts.map(([k, v]) => (
                  <Table.Tr key={k}>
                    <Table.Td c="dimmed">{k}</Table.Td>
                    <Table.Td>{v}</Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          )}
          {entry && (
            <Table>
              <Table.Tbody>
                {entry.lines.map((l) => (
                  <Table.Tr key={l.id}>
                    <Table.Td>
                      {l.account_code} · {l.account_name}
                    </Table.Td>
                    <MoneyTd value={l.debit} blankZero />
                    <MoneyTd value={l.credit} blankZero />
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          )}
        </Stack>
      )}
    </Drawer>
  );
}

const emptyLines = (): DraftLine[] => [
  { accountId: null, debit: '', credit: '' },
  { accountId: null, debit: '', credit: '' },
];

function NewEntry({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [day, setDay] = useState(todayText);
  const [reference, setReference] = useState('');
  const [description, setDescription] = useState('');
  const [lines, setLines] = useState<DraftLine[]>(emptyLines);
  const action = useAction([keys.accounting]);
  const problem = draftProblem(description, lines);
  const totals = draftTotals(lines);
  const setLine = (i: number, change: Partial<DraftLine>) => setLines(lines.map((l, j) => (i === j ? { ...l, ...change } : l)));
  const asAmount = (v: string | number): number | '' => (v === '' ? '' : Number(v));

  const post = async () => {
    if (await action.run(() => PostJournalEntry(day, reference.trim(), description.trim(), draftLinesForPosting(lines)), 'post')) {
      setReference('');
      setDescription('');
      setLines(emptyLines());
      onClose();
    }
  };
  return (
    <Modal opened={opened} onClose={onClose} title="New journal entry" size="xl">
      <Stack gap="sm">
        <Group grow>
          <TextInput label="Date" type="date" value={day} onChange={(e) => setDay(e.currentTarget.value)} data-testid="entry-day" />
          <TextInput label="Reference" placeholder="optional" value={reference} onChange={(e) => setReference(e.currentTarget.value)} data-testid="entry-reference" />
        </Group>
        <TextInput label="Description" value={description} onChange={(e) => setDescription(e.currentTarget.value)} data-testid="entry-description" />
        <Table>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Account</Table.Th>
              <Table.Th w={150}>Debit</Table.Th>
              <Table.Th w={150}>Credit</Table.Th>
              <Table.Th w={40} />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {lines.map((l, i) => (
              <Table.Tr key={i} data-testid="entry-line">
                <Table.Td>
                  <AccountPicker value={l.accountId} onChange={(id) => setLine(i, { accountId: id })} data-testid="entry-account" />
                </Table.Td>
                <Table.Td>
                  <NumberInput value={l.debit} min={0} decimalScale={2} hideControls onChange={(v) => setLine(i, { debit: asAmount(v), credit: v === '' ? l.credit : '' })} data-testid="entry-debit" />
                </Table.Td>
                <Table.Td>
                  <NumberInput value={l.credit} min={0} decimalScale={2} hideControls onChange={(v) => setLine(i, { credit: asAmount(v), debit: v === '' ? l.debit : '' })} data-testid="entry-credit" />
                </Table.Td>
                <Table.Td>
                  {lines.length > 2 && (
                    <ActionIcon variant="subtle" color="red" aria-label="Remove line" onClick={() => setLines(lines.filter((_, j) => j !== i))}>
                      ×
                    </ActionIcon>
                  )}
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
          <Table.Tfoot>
            <Table.Tr>
              <Table.Td>
                <Button size="compact-sm" variant="subtle" onClick={() => setLines([...lines, { accountId: null, debit: '', credit: '' }])} data-testid="entry-add-line">
                  Add a line
                </Button>
              </Table.Td>
              <Table.Td ta="right" fw={700}>
                {money(totals.debit)}
              </Table.Td>
              <Table.Td ta="right" fw={700}>
                {money(totals.credit)}
              </Table.Td>
              <Table.Td />
            </Table.Tr>
          </Table.Tfoot>
        </Table>
        {problem && (
          <Text size="sm" c="dimmed" data-testid="entry-problem">
            {problem}
          </Text>
        )}
        {action.error && <Alert color="red">{action.error}</Alert>}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => void post()} disabled={problem !== null} loading={action.busy} data-testid="entry-post">
            Post entry
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function UndoEntry({ target, onClose }: { target: { entry: JournalEntry; how: 'reverse' | 'void' } | null; onClose: () => void }) {
  const [reason, setReason] = useState('');
  const action = useAction([keys.accounting]);
  const reverse = target?.how === 'reverse';
  const go = async () => {
    if (!target) return;
    const ok = await action.run(() => (reverse ? ReverseJournalEntry(target.entry.id, reason.trim()) : VoidJournalEntry(target.entry.id, reason.trim())), target.how);
    if (ok) {
      setReason('');
      onClose();
    }
  };
  return (
    <Modal opened={target !== null} onClose={onClose} title={reverse ? `Reverse ${target?.entry.reference ?? ''}` : `Void ${target?.entry.reference ?? ''}`}>
      <Stack gap="sm">
        <Text size="sm">
          {reverse
            ? 'A mirror-image entry is posted today, so the books keep both and the effect cancels out.'
            : 'The entry stops counting anywhere, as if it had never been posted. Use this only for an entry made by mistake.'}
        </Text>
        <TextInput label="Reason" value={reason} onChange={(e) => setReason(e.currentTarget.value)} data-testid="undo-reason" />
        {action.error && <Alert color="red">{action.error}</Alert>}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button color={reverse ? undefined : 'red'} disabled={!reason.trim()} loading={action.busy} onClick={() => void go()} data-testid="undo-confirm">
            {reverse ? 'Reverse entry' : 'Void entry'}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
