import { Alert, Badge, Button, SimpleGrid, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { GetCustomerAnalytics, type CustomerAnalyticsStat } from '../../api/app';
import { errorText } from '../../api/action';
import { keys } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { useSession } from '../../session/session';
import { FigureTile } from './Figure';

const PAGE = 50;

/** Customers over all time: what they spend, the best of them, and who has stopped coming. */
export function CustomerAnalyticsView() {
  const session = useSession();
  const report = useQuery({
    queryKey: [...keys.analytics, 'customers', session.actingUserId],
    queryFn: () => GetCustomerAnalytics(session.actingUserId, 0, 10),
  });
  const [shown, setShown] = useState(PAGE);
  const c = report.data;
  return (
    <Stack gap="sm" data-testid="customer-analytics">
      <Title order={3}>Customers</Title>
      <Text size="sm" c="dimmed">
        All time, whatever period is chosen above; returns are taken off what each customer spent.
      </Text>
      {report.error && (
        <Alert color="red" title="The customer figures could not be worked out">
          {errorText(report.error)}
        </Alert>
      )}
      {c && (
        <>
          <SimpleGrid cols={{ base: 2, md: 4 }}>
            <FigureTile label="Customers" value={String(c.total_customers)} testId="figure-customers" />
            <FigureTile label="Spent by customers" value={money(c.total_spent_all)} testId="figure-customer-spend" />
            <FigureTile label="Their sales" value={String(c.total_orders_all)} testId="figure-customer-orders" />
            <FigureTile label="Average spend" value={money(c.avg_customer_spend)} testId="figure-customer-average" />
          </SimpleGrid>
          <Text fw={600}>Best customers</Text>
          <CustomerTable rows={c.top_customers} testId="top-customers" />
          <Text fw={600}>
            Not seen for two weeks or more <Badge variant="light">{c.dormant_customers.length}</Badge>
          </Text>
          <CustomerTable rows={c.dormant_customers.slice(0, shown)} testId="dormant-customers" />
          {c.dormant_customers.length > shown && (
            <Button variant="subtle" onClick={() => setShown(shown + PAGE)}>
              Show {Math.min(PAGE, c.dormant_customers.length - shown)} more
            </Button>
          )}
        </>
      )}
    </Stack>
  );
}

function CustomerTable({ rows, testId }: { rows: CustomerAnalyticsStat[]; testId: string }) {
  if (rows.length === 0)
    return (
      <Text c="dimmed" size="sm" data-testid={testId}>
        Nobody yet.
      </Text>
    );
  return (
    <Table striped data-testid={testId}>
      <Table.Thead>
        <Table.Tr>
          <Table.Th>Customer</Table.Th>
          <Table.Th>Phone</Table.Th>
          <Table.Th ta="right">Sales</Table.Th>
          <Table.Th ta="right">Spent</Table.Th>
          <Table.Th>Last purchase</Table.Th>
          <Table.Th ta="right">Days since</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {rows.map((r) => (
          <Table.Tr key={r.id} data-testid="customer-row">
            <Table.Td>{r.name}</Table.Td>
            <Table.Td>{r.phone}</Table.Td>
            <Table.Td ta="right">{r.order_count}</Table.Td>
            <Table.Td ta="right">{money(r.total_spent)}</Table.Td>
            <Table.Td>{r.last_purchase_at}</Table.Td>
            <Table.Td ta="right">{r.last_purchase_at === 'Never' ? '—' : r.days_inactive}</Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}
