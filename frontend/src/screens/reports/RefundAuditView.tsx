import { Alert, Badge, Group, SimpleGrid, Stack, Switch, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { GetRefundAudit, type RefundAuditRow } from '../../api/app';
import { errorText } from '../../api/action';
import { keys } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { formatDateTime } from '../../pos/dates';
import { receiptNumberForSale } from '../../pos/receipt';
import { periodInstants } from '../../reports/period';
import { FigureTile } from './Figure';
import type { PeriodChoice } from './PeriodBar';

const flagged = (r: RefundAuditRow) => r.paid_cash || r.self_approved || r.same_product_swap;

/** Every refund, exchange and layaway cancellation of the period: who, who approved, what went back and what went out. */
export function RefundAuditView({ choice }: { choice: PeriodChoice }) {
  const { from, to } = periodInstants(choice.period);
  const report = useQuery({
    queryKey: [...keys.analytics, 'refunds', from, to],
    queryFn: () => GetRefundAudit(from, to, 0),
    enabled: choice.problem === null,
  });
  const [onlyFlagged, setOnlyFlagged] = useState(false);
  const rows = report.data ?? [];
  const shown = onlyFlagged ? rows.filter(flagged) : rows;
  const credited = rows.reduce((sum, r) => sum + r.return_credit, 0);
  const cashOut = rows.filter((r) => r.paid_cash).reduce((sum, r) => sum + Math.max(-r.net_to_customer, 0), 0);
  return (
    <Stack gap="sm" data-testid="refund-audit">
      <Group justify="space-between" align="flex-end">
        <Title order={3}>Refunds &amp; swaps</Title>
        <Switch label="Only flagged" checked={onlyFlagged} onChange={(e) => setOnlyFlagged(e.currentTarget.checked)} data-testid="refunds-only-flagged" />
      </Group>
      {report.error && (
        <Alert color="red" title="The refund audit could not be read">
          {errorText(report.error)}
        </Alert>
      )}
      {report.data && (
        <SimpleGrid cols={{ base: 2, md: 4 }}>
          <FigureTile label="Refunds, exchanges and cancellations" value={String(rows.length)} testId="figure-refund-count" />
          <FigureTile label="Value taken back" value={money(credited)} testId="figure-refund-credit" />
          <FigureTile label="Cash paid out" value={money(cashOut)} testId="figure-refund-cash" />
          <FigureTile label="Approved by nobody else" value={String(rows.filter((r) => r.self_approved).length)} testId="figure-refund-self" />
        </SimpleGrid>
      )}
      {report.data && shown.length === 0 && (
        <Text c="dimmed" data-testid="refunds-empty">
          {onlyFlagged ? 'Nothing flagged in this period.' : 'No refunds, exchanges or cancellations in this period.'}
        </Text>
      )}
      {shown.length > 0 && (
        <Table striped data-testid="refund-rows">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>When</Table.Th>
              <Table.Th>What</Table.Th>
              <Table.Th>Sale / reference</Table.Th>
              <Table.Th>By</Table.Th>
              <Table.Th>Approved by</Table.Th>
              <Table.Th>Returned</Table.Th>
              <Table.Th>Given instead</Table.Th>
              <Table.Th ta="right">Credit</Table.Th>
              <Table.Th ta="right">To customer</Table.Th>
              <Table.Th>Flags</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {shown.map((r) => (
              <Table.Tr key={`${r.kind}-${r.return_id}-${r.sale_id}`} data-testid="refund-row">
                <Table.Td>{formatDateTime(r.date)}</Table.Td>
                <Table.Td>
                  {r.kind === 'layaway_cancel' ? 'Layaway cancelled' : r.is_exchange ? 'Exchange' : `Refund${r.payment_method ? ` (${r.payment_method})` : ''}`}
                  {r.reason && (
                    <Text size="xs" c="dimmed" data-testid="refund-reason">
                      {r.reason}
                    </Text>
                  )}
                </Table.Td>
                <Table.Td>{r.kind === 'layaway_cancel' ? r.sale_id : receiptNumberForSale(r.sale_id)}</Table.Td>
                <Table.Td>{r.operator_name || '—'}</Table.Td>
                <Table.Td>{r.approver_name || '—'}</Table.Td>
                <Table.Td>{r.returned_items}</Table.Td>
                <Table.Td>{r.replacement_items}</Table.Td>
                <Table.Td ta="right">{money(r.return_credit)}</Table.Td>
                <Table.Td ta="right">{money(-r.net_to_customer)}</Table.Td>
                <Table.Td>
                  <Group gap={4}>
                    {r.paid_cash && <Badge color="red" variant="light">cash out</Badge>}
                    {r.self_approved && <Badge color="orange" variant="light">self-approved</Badge>}
                    {r.same_product_swap && <Badge color="grape" variant="light">same product</Badge>}
                  </Group>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
      {rows.length > 0 && (
        <Text size="xs" c="dimmed">
          &quot;To customer&quot; is what went out to the customer; a negative amount is what the customer paid on top.
        </Text>
      )}
    </Stack>
  );
}
