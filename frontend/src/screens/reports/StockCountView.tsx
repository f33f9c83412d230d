import { BarChart } from '@mantine/charts';
import { Alert, Paper, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { GetAuditLogAnalytics, type InventoryAudit } from '../../api/app';
import { errorText } from '../../api/action';
import { keys } from '../../api/queries';
import { formatDateTime } from '../../pos/dates';
import { useSession } from '../../session/session';
import type { PeriodChoice } from './PeriodBar';

function itemLabel(l: InventoryAudit): string {
  const v = l.variant;
  if (!v) return `Variant #${l.variant_id}`;
  const name = v.product?.name || v.sku;
  return v.name && v.name !== 'Standard' && v.name !== 'Default' ? `${name} (${v.name})` : name;
}

/** The stock counts of the period that changed a quantity, newest first, and the reasons given. */
export function StockCountView({ choice }: { choice: PeriodChoice }) {
  const session = useSession();
  const { from, to } = choice.period;
  const report = useQuery({
    queryKey: [...keys.analytics, 'stockCounts', session.actingUserId, from, to],
    queryFn: () => GetAuditLogAnalytics(session.actingUserId, from, to, 0),
    enabled: choice.problem === null,
  });
  const r = report.data;
  const reasons = Object.entries(r?.reason_counts ?? {}).map(([reason, count]) => ({ reason: reason || 'No reason given', count }));
  return (
    <Stack gap="sm" data-testid="stock-count-log">
      <Title order={3}>Inventory &amp; audit</Title>
      {report.error && (
        <Alert color="red" title="The stock counts could not be read">
          {errorText(report.error)}
        </Alert>
      )}
      {r && r.total_logs === 0 && (
        <Text c="dimmed" data-testid="stock-count-empty">
          No stock counts in this period.
        </Text>
      )}
      {r && r.total_logs > 0 && (
        <>
          <Text size="sm" data-testid="stock-count-total">
            {r.total_logs === 100 ? 'The latest 100 counts' : `${r.total_logs} count${r.total_logs === 1 ? '' : 's'}`}
          </Text>
          <Paper withBorder p="sm">
            <Text fw={600} mb="xs">
              Reasons
            </Text>
            <BarChart h={Math.max(120, reasons.length * 36)} data={reasons} dataKey="reason" orientation="vertical" yAxisProps={{ width: 140 }} series={[{ name: 'count', label: 'Counts', color: 'orange.6' }]} />
          </Paper>
          <Table striped data-testid="stock-count-rows">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>When</Table.Th>
                <Table.Th>Item</Table.Th>
                <Table.Th ta="right">Expected</Table.Th>
                <Table.Th ta="right">Counted</Table.Th>
                <Table.Th ta="right">Difference</Table.Th>
                <Table.Th>Reason</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {r.logs.map((l) => (
                <Table.Tr key={l.id} data-testid="stock-count-row">
                  <Table.Td>{formatDateTime(l.created_at)}</Table.Td>
                  <Table.Td>{itemLabel(l)}</Table.Td>
                  <Table.Td ta="right">{l.expected_count}</Table.Td>
                  <Table.Td ta="right">{l.actual_count}</Table.Td>
                  <Table.Td ta="right" c={l.variance < 0 ? 'red' : undefined}>
                    {l.variance > 0 ? `+${l.variance}` : l.variance}
                  </Table.Td>
                  <Table.Td>{l.reason}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </>
      )}
    </Stack>
  );
}
