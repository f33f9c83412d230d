import { useState } from 'react';
import { Alert, Button, Group, List, Paper, SimpleGrid, Stack, Table, Text, TextInput } from '@mantine/core';
import { useAction } from '../../api/action';
import { money } from '../../pos/catalogue';
import { useSession } from '../../session/session';
import { FigureTile } from '../reports/Figure';
import { calendarKeys, previewGap, repairGap, type GapPreview, type GapRepair } from './calendarShared';

/** Finds the sales of a window that never reached the ledger, shows what is missing and books them. */
export default function GapRepairTab() {
  const session = useSession();
  const action = useAction([calendarKeys.all]);
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [preview, setPreview] = useState<GapPreview | null>(null);
  const [result, setResult] = useState<GapRepair | null>(null);

  const look = async () => {
    setResult(null);
    await action.run(async () => setPreview(await previewGap(from, to)), 'preview');
  };
  const repair = async () => {
    await action.run(async () => {
      setResult(await repairGap(from, to));
      setPreview(await previewGap(from, to));
    }, 'repair');
  };

  return (
    <Stack gap="md">
      <Text size="sm" c="dimmed">
        Sales this till books, and online sales, that have no ledger entry. Leave the start empty to look from the first sale; the window ends a minute before now at the latest.
      </Text>
      <Group align="end">
        <TextInput label="From" type="date" value={from} onChange={(e) => setFrom(e.currentTarget.value)} />
        <TextInput label="To" type="date" value={to} onChange={(e) => setTo(e.currentTarget.value)} />
        <Button onClick={() => void look()} loading={action.running === 'preview'}>
          Preview
        </Button>
      </Group>
      {action.error && <Alert color="red">{action.error}</Alert>}
      {preview && (
        <Paper withBorder p="sm" data-testid="gap-preview">
          <SimpleGrid cols={{ base: 2, md: 4 }}>
            <FigureTile label="Sales examined" value={String(preview.sales_examined)} testId="gap-examined" />
            <FigureTile label="Missing from the ledger" value={String(preview.missing)} testId="gap-missing" />
            <FigureTile label="Value" value={money(preview.value)} testId="gap-value" />
            <FigureTile label="Cost" value={money(preview.cost)} testId="gap-cost" />
          </SimpleGrid>
          {preview.days.length > 0 && (
            <Table mt="sm" striped>
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Day</Table.Th>
                  <Table.Th ta="right">Sales missing</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {preview.days.map((d) => (
                  <Table.Tr key={d.day} data-testid="gap-day">
                    <Table.Td>{d.day}</Table.Td>
                    <Table.Td ta="right">{d.sales}</Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          )}
          {session.can('accounting:write') && (
            <Group justify="flex-end" mt="sm">
              <Button color="orange" onClick={() => void repair()} loading={action.running === 'repair'} disabled={preview.missing === 0}>
                Book {preview.missing === 1 ? 'the missing sale' : `the ${preview.missing} missing sales`}
              </Button>
            </Group>
          )}
        </Paper>
      )}
      {result && (
        <Alert color={result.failed > 0 ? 'yellow' : 'green'} data-testid="gap-result">
          <Text size="sm">
            Booked {result.posted} of {result.sales_examined} sales examined ({result.already_in_books} already in the books), restoring {money(result.value_restored)}
            {result.posted > 0 ? ` from ${result.earliest_missing} to ${result.latest_missing}` : ''}.
          </Text>
          {result.failed > 0 && (
            <>
              <Text size="sm" fw={600} mt="xs">
                {result.failed} could not be booked:
              </Text>
              <List size="sm" data-testid="gap-failures">
                {result.failure_details.map((f) => (
                  <List.Item key={f}>{f}</List.Item>
                ))}
              </List>
            </>
          )}
        </Alert>
      )}
    </Stack>
  );
}
