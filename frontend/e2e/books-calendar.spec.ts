// The accounting calendar tabs on a fresh terminal: a fiscal year is created and one of its
// months locked, after which a posting into that month is refused; a delivery van is added
// and depreciated for a month; a rent budget is set and read against the rent paid; and a
// sale whose booking failed (its month was locked when it was made) is found and booked by
// the gap repair, first failing while the month is still locked.
import { expect, test } from '@playwright/test';
import { addProduct, openApp, rpc, screenshot, signIn, startServer, stopServer, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

interface Account {
  id: number;
  code: string;
}

test('fiscal calendar, fixed assets, budgets and the sale gap repair', async ({ page }, info) => {
  // The gap repair waits until the unbooked sale is a minute old.
  test.setTimeout(240_000);
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/inventory');
  await signIn(page);
  await addProduct(page, { name: 'Kettle', category: 'Home', price: '1000', sku: 'KET-1', stock: '10' });
  const products = await rpc<{ name: string; variants: { id: number; product_id: number }[] }[]>(page, 'GetProducts');
  const kettle = products.find((p) => p.name === 'Kettle')!.variants[0]!;
  const chart = await rpc<Account[]>(page, 'GetChartOfAccounts');
  const account = (code: string) => chart.find((a) => a.code === code)!.id;

  // A sale made while this month is locked is not booked.
  const thisMonth = await rpc<{ id: number; name: string }>(page, 'GetCurrentFiscalPeriod');
  await rpc(page, 'LockFiscalPeriod', thisMonth.id);
  await rpc(page, 'OpenShift', null, 0);
  await rpc(page, 'CompleteSale', null, 0, [{ product_id: kettle.product_id, variant_id: kettle.id, quantity: 2, price: 1000 }], 0, 'cash');

  // ---- Fiscal calendar ----
  await page.getByRole('link', { name: 'Accounting' }).click();
  await page.getByRole('tab', { name: 'Fiscal calendar' }).click();
  await page.getByLabel('Name', { exact: true }).fill('FY 2028');
  await page.getByLabel('First day').fill('2028-01-01');
  await page.getByLabel('Last day').fill('2028-12-31');
  await page.getByRole('button', { name: 'Create year' }).click();
  const year = page.getByTestId('fiscal-year').filter({ hasText: 'FY 2028' });
  await expect(year.getByTestId('fiscal-period')).toHaveCount(12);
  await expect(year).toContainText('2028-01-01 to 2028-12-31');
  const march = year.getByTestId('fiscal-period').filter({ hasText: 'March 2028' });
  await march.getByRole('button', { name: 'Lock' }).click();
  await expect(march.getByTestId('status')).toHaveText('locked');
  const rent = (day: string, amount: number) =>
    rpc(page, 'PostJournalEntry', day, `RENT-${day}`, 'Shop rent', [
      { account_id: account('5760'), debit: amount },
      { account_id: account('1030'), credit: amount },
    ]);
  await expect(rent('2028-03-10', 100)).rejects.toThrow(/March 2028 is locked/);
  await screenshot(page, info, '01-march-locked');
  await year.getByRole('button', { name: 'Close year' }).click();
  const confirm = page.getByTestId('close-year-confirm');
  await expect(confirm).toContainText('lock 11 periods');
  await expect(confirm).toContainText('3560');
  await screenshot(page, info, '02-close-year-confirm');
  await confirm.getByRole('button', { name: 'Cancel' }).click();

  // ---- Fixed assets ----
  await page.getByRole('tab', { name: 'Fixed assets' }).click();
  await page.getByLabel('Name', { exact: true }).fill('Delivery van');
  await page.getByLabel('Bought on').fill('2028-01-01');
  await page.getByLabel('Cost').fill('1200000');
  await page.getByLabel('Useful life (months)').fill('12');
  await page.getByRole('button', { name: 'Add asset' }).click();
  const van = page.getByTestId('asset-row').filter({ hasText: 'Delivery van' });
  await expect(van.getByTestId('asset-nbv')).toContainText('1,200,000');
  await van.click();
  await expect(page.getByTestId('schedule-row')).toHaveCount(12);
  await expect(page.getByTestId('schedule-row').first()).toContainText('100,000');
  await page.getByRole('textbox', { name: 'Depreciation period' }).fill('January 2028');
  await page.getByRole('option', { name: 'January 2028' }).click();
  await page.getByRole('button', { name: 'Run depreciation' }).click();
  await expect(page.getByTestId('depreciation-result')).toContainText('1 asset depreciated.');
  await expect(van.getByTestId('asset-nbv')).toContainText('1,100,000');
  await screenshot(page, info, '03-van-depreciated');
  await page.getByRole('button', { name: 'Run depreciation' }).click();
  await expect(page.getByTestId('depreciation-result')).toContainText('0 assets depreciated.');

  // ---- Budgets ----
  await rent('2028-02-10', 55000);
  await page.getByRole('tab', { name: 'Budgets' }).click();
  await page.getByRole('textbox', { name: 'Budget period' }).fill('February 2028');
  await page.getByRole('option', { name: /February 2028/ }).click();
  await page.getByRole('textbox', { name: 'Budget account' }).fill('Rent');
  await page.getByRole('option', { name: '5760 Rent' }).click();
  await page.getByLabel('Budgeted amount').fill('50000');
  await page.getByRole('button', { name: 'Save budget' }).click();
  const budget = page.getByTestId('budget-row').filter({ hasText: '5760 Rent' });
  await expect(budget).toContainText('55,000');
  await expect(budget).toContainText('110%');
  await expect(budget.getByTestId('over-budget')).toBeVisible();
  await screenshot(page, info, '04-rent-over-budget');

  // ---- Sale gap repair ----
  await expect
    .poll(async () => (await rpc<{ missing: number }>(page, 'PreviewSaleLedgerGap', '', '')).missing, { timeout: 150_000, intervals: [5_000] })
    .toBe(1);
  await page.getByRole('tab', { name: 'Sale gap repair' }).click();
  await page.getByRole('button', { name: 'Preview' }).click();
  await expect(page.getByTestId('gap-missing').getByTestId('figure-value')).toHaveText('1');
  await expect(page.getByTestId('gap-value').getByTestId('figure-value')).toContainText('2,000');
  await page.getByRole('button', { name: 'Book the missing sale' }).click();
  await expect(page.getByTestId('gap-failures')).toContainText(`${thisMonth.name} is locked`);
  await screenshot(page, info, '05-gap-repair-refused');
  await rpc(page, 'ReopenFiscalPeriod', thisMonth.id);
  await page.getByRole('button', { name: 'Book the missing sale' }).click();
  await expect(page.getByTestId('gap-result')).toContainText('Booked 1 of 1 sales examined');
  await expect(page.getByTestId('gap-missing').getByTestId('figure-value')).toHaveText('0');
  await screenshot(page, info, '06-gap-repaired');

  expect(pageErrors).toEqual([]);
});
