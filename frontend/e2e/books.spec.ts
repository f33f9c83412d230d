// The owner's books after a day's trading: the statements agree with the sales made, the
// general ledger shows where each entry came from, an entry typed by hand posts and moves
// the statements, and an account of the business's own joins the chart.
import { expect, test, type Page } from '@playwright/test';
import { openApp, rpc, screenshot, signUpShop, startCloud, startServer, stopServer, type Server } from './server';

let cloud = '';
let till: Server;

test.beforeAll(async () => {
  cloud = await startCloud();
  till = await startServer({ cloudUrl: cloud, name: 'till-books' });
});

test.afterAll(async () => {
  await stopServer();
});

const SHOP = { company: 'Ledger Lane Stores', email: 'owner@ledgerlane.example.com', password: 'a long password', pin: '2468' };
const money = (n: number) => `₦${n.toLocaleString('en-NG', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

async function sell(page: Page, sku: string, units: number, price: number, method: string): Promise<string> {
  const products = await rpc<{ variants: { id: number; product_id: number; sku: string }[] }[]>(page, 'GetProducts');
  const v = products.flatMap((p) => p.variants).find((x) => x.sku === sku)!;
  return rpc<string>(page, 'CompleteSale', null, 0, [{ product_id: v.product_id, variant_id: v.id, quantity: units, price }], 0, method);
}

const row = (page: Page, testid: string) => page.getByTestId(testid).locator('td').last();

test('the books: statements, the general ledger, an entry by hand and an account of our own', async ({ page }, info) => {
  test.setTimeout(240_000);
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, till, '/pos');
  await signUpShop(page, cloud, { ...SHOP, branch: 'Yaba' });
  await rpc(page, 'CreateProductFull', 'Rice 5kg', 'Food', 10000, '', '', [], [
    { name: 'Standard', sku: 'RICE-5', price: 10000, cost_price: 6000, quantity: 50, track_inventory: true, is_available: true },
  ]);
  await rpc(page, 'OpenShift', null, 0);
  await sell(page, 'RICE-5', 2, 10000, 'cash');
  await sell(page, 'RICE-5', 1, 10000, 'card');
  // Sales reach the ledger in the background.
  await expect
    .poll(async () => (await rpc<{ reference: string }[]>(page, 'GetJournalEntries', '', '', 50)).filter((e) => e.reference.startsWith('POS-')).length, { timeout: 20_000 })
    .toBe(2);

  await test.step('the profit and loss and the trial balance agree with the sales', async () => {
    await page.goto(`${till.origin}/#/accounting`);
    await expect(page.getByTestId('statement-profit')).toBeVisible();
    const history = await rpc<{ sales: { sale: { total_amount: number; vat: number } }[] }>(page, 'GetSalesHistory', null, '', '', 0, 0, '', '', 0, '', 50, 0);
    const revenue = history.sales.reduce((s, x) => s + x.sale.total_amount - x.sale.vat, 0);
    expect(revenue).toBeGreaterThan(0);
    await expect(row(page, 'pl-revenue')).toHaveText(money(revenue));
    await expect(row(page, 'pl-cogs')).toHaveText(money(18000));
    await expect(row(page, 'pl-gross')).toHaveText(money(revenue - 18000));
    await screenshot(page, info, 'books-01-profit-and-loss');
    await page.getByTestId('statement-kind').getByText('Trial balance').click();
    await expect(page.getByTestId('statement-balanced')).toBeVisible();
    await screenshot(page, info, 'books-02-trial-balance');
  });

  await test.step('the general ledger shows where a sale entry came from', async () => {
    await page.getByTestId('books-tab-ledger').click();
    const sale = page.getByTestId('journal-row').filter({ hasText: 'POS-' }).first();
    await sale.click();
    await expect(page.getByTestId('journal-line').first()).toBeVisible();
    await sale.getByTestId('journal-source').click();
    await expect(page.getByTestId('journal-source-drawer')).toContainText('A sale at the till');
    await screenshot(page, info, 'books-03-entry-source');
    await page.keyboard.press('Escape');
  });

  await test.step('rent typed by hand posts and shows in the expenses', async () => {
    await page.getByTestId('journal-new').click();
    const dialog = page.getByRole('dialog', { name: 'New journal entry' });
    await dialog.getByTestId('entry-description').fill('December rent');
    await dialog.getByTestId('entry-reference').fill('RENT-DEC');
    const lines = dialog.getByTestId('entry-line');
    await lines.nth(0).getByTestId('entry-account').fill('5760');
    await page.getByRole('option').first().click();
    await lines.nth(0).getByTestId('entry-debit').fill('7500');
    await lines.nth(1).getByTestId('entry-account').fill('1030');
    await page.getByRole('option').first().click();
    await lines.nth(1).getByTestId('entry-credit').fill('7000');
    await expect(dialog.getByTestId('entry-problem')).toHaveText('Debits and credits differ by 500.00.');
    await lines.nth(1).getByTestId('entry-credit').fill('7500');
    await expect(dialog.getByTestId('entry-problem')).toHaveCount(0);
    await screenshot(page, info, 'books-04-entry-by-hand');
    await dialog.getByTestId('entry-post').click();
    await expect(dialog).toBeHidden();
    await expect(page.getByTestId('journal-row').filter({ hasText: 'RENT-DEC' })).toBeVisible();
    await page.getByTestId('books-tab-statements').click();
    await expect(row(page, 'pl-expenses')).toHaveText(money(7500));
  });

  await test.step('an account of our own joins the chart', async () => {
    await page.getByTestId('books-tab-chart').click();
    await page.getByTestId('chart-add').click();
    await page.getByTestId('account-code').fill('6150');
    await page.getByTestId('account-name').fill('Generator Fuel');
    await page.getByTestId('account-save').click();
    await page.getByTestId('chart-filter').fill('generator');
    await expect(page.getByTestId('chart-row')).toHaveCount(1);
    await expect(page.getByTestId('chart-row')).toContainText('Generator Fuel');
    await screenshot(page, info, 'books-05-chart');
  });

  expect(pageErrors).toEqual([]);
});
