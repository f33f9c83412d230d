import { Stack, Tabs } from '@mantine/core';
import { useState } from 'react';
import { Link } from '../app/router';
import { useSession } from '../session/session';
import { CustomerAnalyticsView } from './reports/CustomerAnalyticsView';
import { DayCloseView } from './reports/DayCloseView';
import { PeriodBar, usePeriodChoice } from './reports/PeriodBar';
import { RefundAuditView } from './reports/RefundAuditView';
import { SalesAnalyticsView } from './reports/SalesAnalyticsView';
import { StockCountView } from './reports/StockCountView';

type Tab = 'dayClose' | 'sales' | 'stock' | 'customers' | 'refunds';

export function Reports() {
  const session = useSession();
  const dayClose = session.can('reports:read');
  const analytics = session.can('analytics:read');
  const [tab, setTab] = useState<Tab>(dayClose ? 'dayClose' : 'sales');
  const period = usePeriodChoice();
  const periodTab = tab === 'sales' || tab === 'stock' || tab === 'refunds';

  return (
    <section className="screen">
      <h1>Reports &amp; Analytics</h1>
      <Tabs value={tab} onChange={(v) => setTab((v as Tab) ?? 'dayClose')} keepMounted={false}>
        <Tabs.List mb="sm">
          {dayClose && <Tabs.Tab value="dayClose">Day close</Tabs.Tab>}
          {analytics && (
            <>
              <Tabs.Tab value="sales" data-testid="tab-sales">
                Sales
              </Tabs.Tab>
              <Tabs.Tab value="stock" data-testid="tab-stock">
                Inventory &amp; audit
              </Tabs.Tab>
              <Tabs.Tab value="customers" data-testid="tab-customers">
                Customers
              </Tabs.Tab>
              <Tabs.Tab value="refunds" data-testid="tab-refunds">
                Refunds &amp; swaps
              </Tabs.Tab>
            </>
          )}
        </Tabs.List>
        <Stack gap="md">
          {periodTab && analytics && <PeriodBar {...period} comparable={tab === 'sales'} />}
          <Tabs.Panel value="dayClose">{dayClose && <DayCloseView />}</Tabs.Panel>
          <Tabs.Panel value="sales">{analytics && <SalesAnalyticsView choice={period.choice} />}</Tabs.Panel>
          <Tabs.Panel value="stock">{analytics && <StockCountView choice={period.choice} />}</Tabs.Panel>
          <Tabs.Panel value="customers">{analytics && <CustomerAnalyticsView />}</Tabs.Panel>
          <Tabs.Panel value="refunds">{analytics && <RefundAuditView choice={period.choice} />}</Tabs.Panel>
        </Stack>
      </Tabs>
      <p>
        <Link to="/diagnostics" className="button-link">
          System logs
        </Link>
      </p>
    </section>
  );
}
