// An owner keeps the books of the shop's documents: a supplier's bill read from a CSV file,
// posted and paid by transfer; an expense paid from the bank with its VAT; then the bank
// statement imported from a file and each of its lines matched to the entry that booked it,
// until the statement agrees with the books.
import { expect, test, type Page } from '@playwright/test';
import { openApp, screenshot, signIn, startServer, stopServer, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

function today(): string {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

async function choose(page: Page, testId: string, option: string | RegExp): Promise<void> {
  await page.getByTestId(testId).click();
  await page.getByRole('option', { name: option }).click();
}

test('a supplier bill paid, an expense recorded and the bank statement reconciled', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/accounting');
  await signIn(page);
  await page.getByRole('link', { name: 'Accounting' }).click();
  await page.getByRole('tab', { name: 'Payables' }).click();

  // The supplier, and a bill whose lines come from the supplier's CSV.
  await page.getByTestId('vendor-name').fill('Kola Supplies');
  await page.getByTestId('vendor-add').click();
  await expect(page.getByTestId('vendor-row').filter({ hasText: 'Kola Supplies' })).toBeVisible();
  await choose(page, 'bill-vendor', 'Kola Supplies');
  await page.getByTestId('bill-description').fill('Printer paper and a desk');
  const fileChooser = page.waitForEvent('filechooser');
  await page.getByTestId('bill-import').click();
  await (await fileChooser).setFiles({
    name: 'kola-invoice.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from('description,quantity,unit price,account\r\n"Paper, A4 ream",3,1000,5700\r\nOffice desk,1,500,1820\r\n'),
  });
  await expect(page.getByTestId('item-line')).toHaveCount(2);
  await expect(page.getByText('Total ₦3,500.00')).toBeVisible();
  await page.getByTestId('bill-create').click();
  const bill = page.getByTestId('bills-row').filter({ hasText: 'Kola Supplies' });
  await expect(bill.getByTestId('doc-status')).toHaveText('draft');
  await screenshot(page, info, '01-draft-bill');

  await bill.getByTestId('doc-post').click();
  await expect(bill.getByTestId('doc-status')).toHaveText('posted');
  await expect(page.getByTestId('ap-aging-total')).toContainText('₦3,500.00');
  await bill.getByTestId('doc-pay').click();
  await expect(page.getByTestId('pay-amount')).toHaveValue('3500');
  await choose(page, 'pay-method', 'Bank transfer');
  await page.getByTestId('pay-confirm').click();
  await expect(bill.getByTestId('doc-status')).toHaveText('paid');
  await expect(page.getByTestId('ap-aging-total')).toContainText('₦0.00');
  await screenshot(page, info, '02-bill-paid');

  // Rent paid from the bank, with its input VAT.
  await page.getByRole('tab', { name: 'Expenses' }).click();
  await choose(page, 'expense-account', '5760 Rent');
  await page.getByTestId('expense-amount').fill('1000');
  await page.getByTestId('expense-vat').fill('75');
  await page.getByTestId('expense-paid-from').getByText('Bank').click();
  await page.getByTestId('expense-payee').fill('Landlord');
  await page.getByTestId('expense-description').fill('December rent');
  await page.getByTestId('expense-record').click();
  await expect(page.getByTestId('expense-note')).toContainText('₦1,075.00 from bank');
  await expect(page.getByTestId('expense-row').filter({ hasText: 'December rent' })).toContainText('₦1,075.00');
  await expect(page.getByTestId('expense-total')).toContainText('₦1,075.00');
  await screenshot(page, info, '03-expense');

  // The bank account, its statement from a file, each line matched to its entry.
  await page.getByRole('tab', { name: 'Bank' }).click();
  await page.getByLabel('New account name').fill('Operating Account');
  await page.getByRole('textbox', { name: 'Ledger account' }).click();
  await page.getByRole('option', { name: '1060 Chequing Bank Account' }).click();
  await page.getByLabel('Opening balance').fill('20000');
  await page.getByRole('button', { name: 'Add bank account' }).click();
  await expect(page.getByTestId('bank-select')).toHaveValue(/Operating Account/);

  const statement = page.waitForEvent('filechooser');
  await page.getByTestId('bank-import').click();
  await (await statement).setFiles({
    name: 'statement.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(`Date,Description,Reference,Money out,Money in\r\n${today()},Transfer to Kola Supplies,TRF-881,"3,500.00",\r\n${today()},Rent December,TRF-882,"1,075.00",\r\n`),
  });
  await expect(page.getByTestId('bank-note')).toContainText('Imported 2 new lines');
  await expect(page.getByTestId('bank-line')).toHaveCount(2);

  await page.getByTestId('statement-balance').fill('15425');
  await expect(page.getByTestId('reconcile-difference')).toContainText('Difference -₦4,575.00');

  for (const [reference, entry] of [
    ['TRF-881', /PAY-BILL-/],
    ['TRF-882', /EXP-/],
  ] as const) {
    await page.getByTestId('bank-line').filter({ hasText: reference }).getByTestId('line-match').click();
    const first = page.getByTestId('match-candidate').first();
    await expect(first).toContainText(entry);
    if (reference === 'TRF-881') await screenshot(page, info, '04-match-picker');
    await first.getByTestId('match-pick').click();
    await expect(page.getByTestId('bank-line').filter({ hasText: reference })).toContainText('entry #');
  }
  await expect(page.getByTestId('reconcile-cleared')).toContainText('₦15,425.00');
  await expect(page.getByTestId('reconcile-difference')).toHaveText('Reconciled');
  await page.getByTestId('reconcile-save').click();
  await expect(page.getByTestId('bank-note')).toContainText('the statement agrees');
  await screenshot(page, info, '05-reconciled');

  expect(pageErrors).toEqual([]);
});
