import { useEffect, useState } from 'react';
import { Alert, Badge, Button, Card, FileButton, Group, Modal, NumberInput, SegmentedControl, Select, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import {
  AddBankTransaction,
  CreateBankAccount,
  GetBankAccounts,
  GetBankMatchCandidates,
  GetBankTransactions,
  GetReconciliationSummary,
  ImportBankTransactionsCSV,
  MatchBankTransaction,
  SaveReconciliation,
  UnmatchBankTransaction,
  type BankTransaction,
} from '../../api/app';
import { useAction } from '../../api/action';
import { money } from '../../pos/catalogue';
import { dayOf, docKeys, todayText, usePostableAccounts } from './DocsCommon';

interface Summary {
  bank_account: string;
  as_at: string;
  opening_balance: number;
  cleared_balance: number;
  statement_balance: number;
  difference: number;
  is_reconciled: boolean;
  unreconciled_count: number;
}

/** Bank accounts, their statement lines (typed or imported) matched to journal entries, and the reconciliation. */
export default function BankTab() {
  const action = useAction([docKeys.all]);
  const banks = useQuery({ queryKey: docKeys.banks, queryFn: GetBankAccounts });
  const [bankID, setBankID] = useState<string | null>(null);
  useEffect(() => {
    if (!bankID && banks.data && banks.data.length > 0) setBankID(String(banks.data[0].id));
  }, [banks.data, bankID]);
  const bank = Number(bankID ?? 0);
  const lines = useQuery({ queryKey: docKeys.bankLines(bank), queryFn: () => GetBankTransactions(bank, false), enabled: bank > 0 });

  const { options: assetOptions } = usePostableAccounts(['asset']);
  const [newName, setNewName] = useState('');
  const [newLedger, setNewLedger] = useState<string | null>(null);
  const [newOpening, setNewOpening] = useState<number | ''>(0);

  const [txDate, setTxDate] = useState(todayText());
  const [txDescription, setTxDescription] = useState('');
  const [txReference, setTxReference] = useState('');
  const [txAmount, setTxAmount] = useState<number | ''>('');
  const [txType, setTxType] = useState('credit');

  const [statement, setStatement] = useState<number | ''>('');
  const [asAt, setAsAt] = useState(todayText());
  const [notes, setNotes] = useState('');
  const summary = useQuery({
    queryKey: [...docKeys.bankLines(bank), 'summary', statement, asAt],
    queryFn: () => GetReconciliationSummary(bank, typeof statement === 'number' ? statement : 0, asAt) as Promise<Summary>,
    enabled: bank > 0,
  });

  const [matching, setMatching] = useState<BankTransaction | null>(null);
  const [note, setNote] = useState('');

  const createBank = async () => {
    const ok = await action.run(async () => {
      const b = await CreateBankAccount(newName.trim(), Number(newLedger), typeof newOpening === 'number' ? newOpening : 0);
      setBankID(String(b.id));
    }, 'bank');
    if (ok) setNewName('');
  };

  const addLine = async () => {
    const ok = await action.run(
      () => AddBankTransaction(bank, { tx_date: txDate, description: txDescription.trim(), reference: txReference.trim(), amount: typeof txAmount === 'number' ? txAmount : 0, tx_type: txType }),
      'line',
    );
    if (ok) {
      setTxDescription('');
      setTxReference('');
      setTxAmount('');
    }
  };

  const importFile = async (file: File | null) => {
    if (!file) return;
    const text = await file.text();
    await action.run(async () => {
      const added = await ImportBankTransactionsCSV(bank, text);
      setNote(`Imported ${added} new ${added === 1 ? 'line' : 'lines'} from ${file.name}`);
    }, 'import');
  };

  const s = summary.data;
  return (
    <Stack gap="md">
      {action.error && <Alert color="red" data-testid="bank-error">{action.error}</Alert>}
      {note && (
        <Alert color="blue" withCloseButton onClose={() => setNote('')} data-testid="bank-note">
          {note}
        </Alert>
      )}
      <Card withBorder>
        <Group align="end" gap="xs">
          <Select label="Bank account" data={(banks.data ?? []).map((b) => ({ value: String(b.id), label: `${b.name} (${b.account_code})` }))} value={bankID} onChange={setBankID} allowDeselect={false} data-testid="bank-select" />
          <TextInput label="New account name" value={newName} onChange={(e) => setNewName(e.currentTarget.value)} />
          <Select label="Ledger account" data={assetOptions} searchable value={newLedger} onChange={setNewLedger} />
          <NumberInput label="Opening balance" value={newOpening} decimalScale={2} onChange={(v) => setNewOpening(typeof v === 'number' ? v : '')} />
          <Button variant="light" onClick={createBank} disabled={!newName.trim() || !newLedger} loading={action.running === 'bank'}>
            Add bank account
          </Button>
        </Group>
      </Card>

      {bank > 0 && (
        <>
          <Card withBorder>
            <Group justify="space-between">
              <Title order={5}>Statement lines</Title>
              <FileButton onChange={(f) => void importFile(f)} accept=".csv,text/csv">
                {(props) => (
                  <Button {...props} variant="light" size="xs" loading={action.running === 'import'} data-testid="bank-import">
                    Import statement CSV
                  </Button>
                )}
              </FileButton>
            </Group>
            <Text size="xs" c="dimmed">
              CSV columns: date (YYYY-MM-DD), description, reference, money out, money in, under a header line.
            </Text>
            <Group align="end" gap="xs" mt="xs">
              <TextInput label="Date" type="date" value={txDate} onChange={(e) => setTxDate(e.currentTarget.value)} />
              <TextInput label="Description" value={txDescription} onChange={(e) => setTxDescription(e.currentTarget.value)} style={{ flex: 1 }} data-testid="line-description" />
              <TextInput label="Reference" value={txReference} onChange={(e) => setTxReference(e.currentTarget.value)} />
              <NumberInput label="Amount" value={txAmount} min={0} decimalScale={2} onChange={(v) => setTxAmount(typeof v === 'number' ? v : '')} data-testid="line-amount" />
              <SegmentedControl data={[{ value: 'credit', label: 'Money in' }, { value: 'debit', label: 'Money out' }]} value={txType} onChange={setTxType} />
              <Button onClick={addLine} disabled={typeof txAmount !== 'number' || txAmount <= 0} loading={action.running === 'line'} data-testid="line-add">
                Add line
              </Button>
            </Group>
            <Table mt="sm" highlightOnHover data-testid="bank-lines">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Date</Table.Th>
                  <Table.Th>Description</Table.Th>
                  <Table.Th>Reference</Table.Th>
                  <Table.Th ta="right">In</Table.Th>
                  <Table.Th ta="right">Out</Table.Th>
                  <Table.Th>Matched</Table.Th>
                  <Table.Th />
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {(lines.data ?? []).map((l) => (
                  <Table.Tr key={l.id} data-testid="bank-line" data-reference={l.reference}>
                    <Table.Td>{dayOf(l.tx_date)}</Table.Td>
                    <Table.Td>{l.description}</Table.Td>
                    <Table.Td>{l.reference}</Table.Td>
                    <Table.Td ta="right">{l.tx_type === 'credit' ? money(l.amount) : ''}</Table.Td>
                    <Table.Td ta="right">{l.tx_type === 'debit' ? money(l.amount) : ''}</Table.Td>
                    <Table.Td>{l.reconciled ? <Badge color="green">entry #{l.journal_entry_id}</Badge> : <Badge color="gray">open</Badge>}</Table.Td>
                    <Table.Td ta="right">
                      {l.reconciled ? (
                        <Button size="xs" variant="subtle" onClick={() => void action.run(() => UnmatchBankTransaction(l.id), 'unmatch')} data-testid="line-unmatch">
                          Unmatch
                        </Button>
                      ) : (
                        <Button size="xs" variant="light" onClick={() => setMatching(l)} data-testid="line-match">
                          Match
                        </Button>
                      )}
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </Card>

          <Card withBorder>
            <Title order={5}>Reconciliation</Title>
            <Group align="end" gap="xs" mt="xs">
              <NumberInput label="Statement balance" value={statement} decimalScale={2} onChange={(v) => setStatement(typeof v === 'number' ? v : '')} data-testid="statement-balance" />
              <TextInput label="As at" type="date" value={asAt} onChange={(e) => setAsAt(e.currentTarget.value)} data-testid="statement-date" />
              <TextInput label="Notes" value={notes} onChange={(e) => setNotes(e.currentTarget.value)} style={{ flex: 1 }} />
              <Button
                onClick={() =>
                  void action.run(async () => {
                    const r = await SaveReconciliation(bank, typeof statement === 'number' ? statement : 0, asAt, notes.trim());
                    setNote(r.is_reconciled ? 'Reconciliation saved: the statement agrees.' : `Reconciliation saved with a difference of ${money(r.difference)}.`);
                  }, 'save')
                }
                loading={action.running === 'save'}
                data-testid="reconcile-save"
              >
                Save reconciliation
              </Button>
            </Group>
            {s && (
              <Group gap="xl" mt="sm" data-testid="reconcile-summary">
                <Text size="sm">Opening {money(s.opening_balance)}</Text>
                <Text size="sm" data-testid="reconcile-cleared">
                  Cleared {money(s.cleared_balance)}
                </Text>
                <Text size="sm">Statement {money(s.statement_balance)}</Text>
                <Text size="sm" fw={700} c={s.is_reconciled ? 'green' : 'red'} data-testid="reconcile-difference">
                  {s.is_reconciled ? 'Reconciled' : `Difference ${money(s.difference)}`}
                </Text>
                <Text size="sm">{s.unreconciled_count} open lines up to {s.as_at}</Text>
              </Group>
            )}
          </Card>
        </>
      )}
      <MatchModal line={matching} onClose={() => setMatching(null)} onMatch={async (entry) => {
        if (matching && (await action.run(() => MatchBankTransaction(matching.id, entry), 'match'))) setMatching(null);
      }} />
    </Stack>
  );
}

/** Journal entries near the line's day, those moving the bank's account by its amount first. */
function MatchModal({ line, onClose, onMatch }: { line: BankTransaction | null; onClose: () => void; onMatch: (entryID: number) => void }) {
  const candidates = useQuery({ queryKey: ['accounting', 'docs', 'candidates', line?.id ?? 0], queryFn: () => GetBankMatchCandidates(line?.id ?? 0), enabled: line !== null });
  return (
    <Modal opened={line !== null} onClose={onClose} size="xl" title={line ? `Match ${line.description || line.reference} — ${money(line.amount)} ${line.tx_type === 'credit' ? 'in' : 'out'}` : ''}>
      {candidates.error && <Alert color="red">{String(candidates.error)}</Alert>}
      {(candidates.data ?? []).length === 0 ? (
        <Text c="dimmed">No journal entries within a week of this line.</Text>
      ) : (
        <Table highlightOnHover data-testid="match-candidates">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Date</Table.Th>
              <Table.Th>Reference</Table.Th>
              <Table.Th>Description</Table.Th>
              <Table.Th ta="right">Amount</Table.Th>
              <Table.Th />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(candidates.data ?? []).map((e) => (
              <Table.Tr key={e.id} data-testid="match-candidate">
                <Table.Td>{dayOf(e.transaction_date)}</Table.Td>
                <Table.Td>{e.reference}</Table.Td>
                <Table.Td>{e.description}</Table.Td>
                <Table.Td ta="right">{money(e.lines.reduce((sum, l) => sum + l.debit, 0))}</Table.Td>
                <Table.Td ta="right">
                  <Button size="xs" onClick={() => onMatch(e.id)} data-testid="match-pick">
                    Match
                  </Button>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </Modal>
  );
}
