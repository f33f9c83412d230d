import { useState } from 'react';
import { Badge, Button, Group, Stack, Table, Text } from '@mantine/core';
import type { Shift } from '../../api/app';
import { useTenantConfig } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { zReport } from '../../pos/shift';
import { printZReport, saveZReportImage } from '../../pos/zReportPrint';
import { formatDateTime } from '../../pos/dates';

const VERDICT_COLOUR = { short: 'red', over: 'yellow', balanced: 'teal' } as const;

/** The shift report of a closed shift: takings by tender, expected and counted cash; printable. */
export function ZReportView({ shift }: { shift: Shift }) {
  const z = zReport(shift, money, formatDateTime);
  const config = useTenantConfig();
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const run = async (what: typeof printZReport) => {
    setBusy(true);
    try {
      setNote(await what(z, config.data?.company_name || 'RETAIL STORE', config.data?.branch_name || undefined));
    } catch (err) {
      setNote(`The report could not be printed: ${err instanceof Error ? err.message : String(err)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Stack gap="xs" data-testid="z-report">
      <Group justify="space-between">
        <Text fw={700}>
          {z.title} · Shift #{z.shiftId}
        </Text>
        <Badge color={VERDICT_COLOUR[z.verdictKind]} data-testid="z-verdict">
          {z.verdict}
        </Badge>
      </Group>
      <Text size="sm" c="dimmed">
        {z.cashier} · {z.openedAt}
        {z.closedAt ? ` – ${z.closedAt}` : ''}
      </Text>
      <Table withRowBorders={false} verticalSpacing={2}>
        <Table.Tbody>
          {z.lines.map((l) => (
            <Table.Tr key={l.label} data-testid="z-line">
              <Table.Td fw={l.strong ? 700 : undefined}>{l.label}</Table.Td>
              <Table.Td ta="right" fw={l.strong ? 700 : undefined}>
                {money(l.value)}
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {z.notes && (
        <Text size="sm" c="dimmed">
          Notes: {z.notes}
        </Text>
      )}
      <Group gap="xs">
        <Button size="xs" variant="light" loading={busy} onClick={() => void run(printZReport)} data-testid="z-print">
          Print report
        </Button>
        <Button size="xs" variant="default" disabled={busy} onClick={() => void run(saveZReportImage)} data-testid="z-save">
          Save image
        </Button>
      </Group>
      {note && (
        <Text size="xs" c="dimmed" data-testid="z-print-note">
          {note}
        </Text>
      )}
    </Stack>
  );
}
