import { Badge, Group, Stack, Table, Text } from '@mantine/core';
import type { Shift } from '../../api/app';
import { money } from '../../pos/catalogue';
import { zReport } from '../../pos/shift';

const when = (iso: string) => new Date(iso).toLocaleString();
const VERDICT_COLOUR = { short: 'red', over: 'yellow', balanced: 'teal' } as const;

/** The shift report of a closed shift: takings by tender, expected and counted cash. */
export function ZReportView({ shift }: { shift: Shift }) {
  const z = zReport(shift, money, when);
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
    </Stack>
  );
}
