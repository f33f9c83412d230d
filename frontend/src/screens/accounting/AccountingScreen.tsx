// /accounting: the books of the business, one tab per part.
import { Tabs } from '@mantine/core';
import { useState } from 'react';
import AssetsTab from './AssetsTab';
import BankTab from './BankTab';
import BudgetsTab from './BudgetsTab';
import { ChartTab } from './ChartTab';
import ExpensesTab from './ExpensesTab';
import FiscalTab from './FiscalTab';
import GapRepairTab from './GapRepairTab';
import { LedgerTab } from './LedgerTab';
import PayablesTab from './PayablesTab';
import ReceivablesTab from './ReceivablesTab';
import { StatementsTab } from './StatementsTab';

const TABS = [
  { value: 'statements', label: 'Statements', render: () => <StatementsTab /> },
  { value: 'ledger', label: 'General ledger', render: () => <LedgerTab /> },
  { value: 'chart', label: 'Chart of accounts', render: () => <ChartTab /> },
  { value: 'payables', label: 'Payables', render: () => <PayablesTab /> },
  { value: 'receivables', label: 'Receivables', render: () => <ReceivablesTab /> },
  { value: 'bank', label: 'Bank', render: () => <BankTab /> },
  { value: 'expenses', label: 'Expenses', render: () => <ExpensesTab /> },
  { value: 'assets', label: 'Fixed assets', render: () => <AssetsTab /> },
  { value: 'budgets', label: 'Budgets', render: () => <BudgetsTab /> },
  { value: 'fiscal', label: 'Fiscal calendar', render: () => <FiscalTab /> },
  { value: 'gap', label: 'Sale gap repair', render: () => <GapRepairTab /> },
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
