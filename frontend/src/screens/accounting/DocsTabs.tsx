import { Tabs, Title, Stack } from '@mantine/core';
import BankTab from './BankTab';
import ExpensesTab from './ExpensesTab';
import PayablesTab from './PayablesTab';
import ReceivablesTab from './ReceivablesTab';

/** The accounting documents in tabs: payables, receivables, bank and expenses. */
export default function DocsTabs() {
  return (
    <Stack p="md" gap="sm">
      <Title order={3}>Accounting</Title>
      <Tabs defaultValue="payables" keepMounted={false}>
        <Tabs.List>
          <Tabs.Tab value="payables">Payables</Tabs.Tab>
          <Tabs.Tab value="receivables">Receivables</Tabs.Tab>
          <Tabs.Tab value="bank">Bank</Tabs.Tab>
          <Tabs.Tab value="expenses">Expenses</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="payables" pt="md">
          <PayablesTab />
        </Tabs.Panel>
        <Tabs.Panel value="receivables" pt="md">
          <ReceivablesTab />
        </Tabs.Panel>
        <Tabs.Panel value="bank" pt="md">
          <BankTab />
        </Tabs.Panel>
        <Tabs.Panel value="expenses" pt="md">
          <ExpensesTab />
        </Tabs.Panel>
      </Tabs>
    </Stack>
  );
}
