import { Stack, Tabs, Title } from '@mantine/core';
import AssetsTab from './AssetsTab';
import BudgetsTab from './BudgetsTab';
import FiscalTab from './FiscalTab';
import GapRepairTab from './GapRepairTab';

/** The fiscal calendar, fixed assets, budgets and the sale gap repair as tabs of the accounting screen. */
export default function CalendarTabs() {
  return (
    <Stack gap="sm">
      <Title order={3}>Accounting</Title>
      <Tabs defaultValue="fiscal" keepMounted={false}>
        <Tabs.List>
          <Tabs.Tab value="fiscal">Fiscal calendar</Tabs.Tab>
          <Tabs.Tab value="assets">Fixed assets</Tabs.Tab>
          <Tabs.Tab value="budgets">Budgets</Tabs.Tab>
          <Tabs.Tab value="gap">Sale gap repair</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="fiscal" pt="sm">
          <FiscalTab />
        </Tabs.Panel>
        <Tabs.Panel value="assets" pt="sm">
          <AssetsTab />
        </Tabs.Panel>
        <Tabs.Panel value="budgets" pt="sm">
          <BudgetsTab />
        </Tabs.Panel>
        <Tabs.Panel value="gap" pt="sm">
          <GapRepairTab />
        </Tabs.Panel>
      </Tabs>
    </Stack>
  );
}
