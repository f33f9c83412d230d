import { AreaChart, BarChart, DonutChart } from '@mantine/charts';
import { Alert, Group, Paper, Select, SimpleGrid, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { GetSalesAnalytics, type ProductSalesStat, type SalesAnalytics } from '../../api/app';
import { errorText } from '../../api/action';
import { keys, useCategories } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { useSession } from '../../session/session';
import { FigureTile } from './Figure';
import type { PeriodChoice } from './PeriodBar';
import { useState } from 'react';

const SHOWN = 10;

const salesCount = (n: number) => `${n} sale${n === 1 ? '' : 's'}`;

function useSalesAnalytics(from: string, to: string, category: string, enabled: boolean) {
  const session = useSession();
  return useQuery({
    queryKey: [...keys.analytics, 'sales', session.actingUserId, from, to, category],
    queryFn: () => GetSalesAnalytics(session.actingUserId, from, to, category, 0, '', SHOWN),
    enabled,
  });
}

/** Sales of the period net of returns: headline figures, the day trend, the hour profile, the tender mix and the best and worst sellers. */
export function SalesAnalyticsView({ choice }: { choice: PeriodChoice }) {
  const [category, setCategory] = useState('all');
  const categories = useCategories();
  const ok = choice.problem === null;
  const now = useSalesAnalytics(choice.period.from, choice.period.to, category, ok);
  const before = useSalesAnalytics(choice.previous.from, choice.previous.to, category, ok && choice.compare);
  const a = now.data;
  const b = choice.compare ? before.data : undefined;
  const categoryOptions = [{ value: 'all', label: 'All categories' }, ...(categories.data ?? []).map((c) => ({ value: c.name, label: c.name }))];

  return (
    <Stack gap="sm" data-testid="sales-analytics">
      <Group justify="space-between" align="flex-end">
        <Title order={3}>Sales</Title>
        <Select label="Category" data={categoryOptions} value={category} onChange={(v) => setCategory(v ?? 'all')} allowDeselect={false} w={220} data-testid="analytics-category" />
      </Group>
      {now.error && (
        <Alert color="red" title="The sales figures could not be worked out">
          {errorText(now.error)}
        </Alert>
      )}
      {a && (
        <>
          <SimpleGrid cols={{ base: 2, md: 4 }}>
            <FigureTile label="Revenue (after returns)" value={money(a.total_revenue)} now={a.total_revenue} before={b?.total_revenue} testId="figure-revenue" />
            <FigureTile label="Sales" value={String(a.total_sales_count)} now={a.total_sales_count} before={b?.total_sales_count} testId="figure-sales" />
            <FigureTile label="Average sale" value={money(a.avg_order_value)} now={a.avg_order_value} before={b?.avg_order_value} testId="figure-average" />
            <FigureTile label="Items sold" value={String(a.total_items_sold)} now={a.total_items_sold} before={b?.total_items_sold} testId="figure-items" />
          </SimpleGrid>
          {a.total_sales_count === 0 ? (
            <Text c="dimmed" data-testid="analytics-empty">
              No sales in this period.
            </Text>
          ) : (
            <SalesCharts a={a} />
          )}
          <ProductTables a={a} />
        </>
      )}
    </Stack>
  );
}

function SalesCharts({ a }: { a: SalesAnalytics }) {
  const tenders = [
    { name: 'Cash', value: a.cash_revenue, color: 'teal.6' },
    { name: 'Card, transfer and other', value: a.card_pos_revenue, color: 'blue.6' },
  ].filter((t) => t.value > 0);
  return (
    <SimpleGrid cols={{ base: 1, lg: 2 }}>
      <Paper withBorder p="sm">
        <Text fw={600} mb="xs">
          Revenue by day
        </Text>
        <AreaChart h={220} data={a.sales_trends} dataKey="date" series={[{ name: 'revenue', label: 'Revenue', color: 'indigo.6' }]} valueFormatter={money} yAxisProps={{ width: 96 }} curveType="monotone" withDots={a.sales_trends.length < 20} data-testid="chart-days" />
      </Paper>
      <Paper withBorder p="sm">
        <Text fw={600} mb="xs">
          Sales by hour
        </Text>
        <BarChart h={220} data={a.hourly_stats} dataKey="hour_label" series={[{ name: 'sales', label: 'Sales', color: 'violet.6' }]} data-testid="chart-hours" />
      </Paper>
      <Paper withBorder p="sm">
        <Text fw={600} mb="xs">
          Tender mix
        </Text>
        <Group wrap="nowrap" align="center">
          <DonutChart data={tenders} size={150} thickness={26} w={170} h={170} style={{ flex: 'none' }} valueFormatter={money} withTooltip data-testid="chart-tenders" />
          <Stack gap={4}>
            <Text size="sm" data-testid="tender-cash">
              Cash: {money(a.cash_revenue)} ({salesCount(a.cash_count)})
            </Text>
            <Text size="sm" data-testid="tender-card">
              Card, transfer and other: {money(a.card_pos_revenue)} ({salesCount(a.card_pos_count)})
            </Text>
          </Stack>
        </Group>
      </Paper>
      <Paper withBorder p="sm">
        <Text fw={600} mb="xs">
          Top products by units
        </Text>
        <BarChart h={220} data={a.top_products} dataKey="product_name" orientation="vertical" yAxisProps={{ width: 130 }} series={[{ name: 'total_qty', label: 'Units', color: 'teal.6' }]} data-testid="chart-products" />
      </Paper>
    </SimpleGrid>
  );
}

function ProductTable({ rows, testId }: { rows: ProductSalesStat[]; testId: string }) {
  return (
    <Table striped data-testid={testId}>
      <Table.Thead>
        <Table.Tr>
          <Table.Th>Product</Table.Th>
          <Table.Th>Category</Table.Th>
          <Table.Th ta="right">Units</Table.Th>
          <Table.Th ta="right">Revenue</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {rows.map((r) => (
          <Table.Tr key={r.product_id} data-testid="product-row">
            <Table.Td>{r.product_name}</Table.Td>
            <Table.Td>{r.category}</Table.Td>
            <Table.Td ta="right">{r.total_qty}</Table.Td>
            <Table.Td ta="right">{money(r.total_rev)}</Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}

function ProductTables({ a }: { a: SalesAnalytics }) {
  return (
    <SimpleGrid cols={{ base: 1, lg: 2 }}>
      <div>
        <Text fw={600}>Best sellers</Text>
        <ProductTable rows={a.top_products} testId="top-products" />
      </div>
      <div>
        <Text fw={600}>Slowest sellers</Text>
        <ProductTable rows={a.lowest_products} testId="lowest-products" />
      </div>
    </SimpleGrid>
  );
}
