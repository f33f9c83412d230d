// /accounting: the books of the business, one tab per part.
import { Tabs } from '@mantine/core';
import { useState } from 'react';
import { ChartTab } from './ChartTab';
import { LedgerTab } from './LedgerTab';
import { StatementsTab } from './StatementsTab';

const TABS = [
  { value: 'statements', label: 'Statements', render: () => <StatementsTab /> },
  { value: 'ledger', label: 'General ledger', render: () => <LedgerTab /> },
  { value: 'chart', label: 'Chart of accounts', render: () => <ChartTab /> },
] as const;

export function AccountingScreen() {
  const [tab, setTab] = useState<string>('statements');
  return (
    <section className="screen">
      <h1>Accounting</h1>
      <Tabs value={tab} onChange={(v) => setTab(v ?? 'statements')} keepMounted={false}>
        <Tabs.List mb="sm">
          {TABS.map((t) => (
            <Tabs.Tab key={t.value} value={t.value} data-testid={`books-tab-${t.value}`}>
              {t.label}
            </Tabs.Tab>
          ))}
        </Tabs.List>
        {TABS.map((t) => (
          <Tabs.Panel key={t.value} value={t.value}>
            {t.render()}
          </Tabs.Panel>
        ))}
      </Tabs>
    </section>
  );
}
