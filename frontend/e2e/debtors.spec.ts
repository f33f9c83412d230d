// A customer buys 14,200 on account and pays it back in two parts from the Debtors tab:
// each repayment prints its receipt with what is still owed, and the customer leaves the
// list once nothing is owed.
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

test('a credit sale repaid in two parts from the Debtors tab', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/inventory');
  await signIn(page);
  await addProduct(page, { name: 'Sewing Machine', category: 'Home', price: '14200', sku: 'SEW-1', stock: '5' });
  const customer = await rpc<{ id: number }>(page, 'AddCustomer', 'Chiamaka Eze', '', '0803 555 0142', '', '', '');
  const products = await rpc<{ name: string; variants: { id: number; product_id: number }[] }[]>(page, 'GetProducts');
  const machine = products.find((p) => p.name === 'Sewing Machine')!.variants[0]!;
  await rpc(page, 'OpenShift', null, 0);
  await rpc(page, 'CompleteSale', null, customer.id, [{ product_id: machine.product_id, variant_id: machine.id, quantity: 1, price: 14200 }], 0, 'account');

  await page.getByRole('link', { name: 'Sales History' }).click();
  await page.getByRole('tab', { name: 'Debtors' }).click();
  const row = page.getByTestId('debtor-row').filter({ hasText: 'Chiamaka Eze' });
  await expect(row).toContainText('14,200');
  await screenshot(page, info, '01-debtors-list');

  await row.click();
  const drawer = page.getByTestId('debtor-detail');
  await expect(drawer.getByTestId('debtor-sale')).toHaveCount(1);
  await expect(drawer.getByTestId('debtor-outstanding')).toContainText('14,200');

  // The first part, in cash.
  await drawer.getByLabel('Repayment amount').fill('5000');
  await drawer.getByRole('button', { name: /^Record .* and print receipt$/ }).click();
  const receipt = page.frameLocator('[data-testid="receipt-frame"]');
  await expect(receipt.getByText('ACCOUNT REPAYMENT')).toBeVisible();
  await expect(receipt.getByText('Chiamaka Eze')).toBeVisible();
  await expect(receipt.getByText('Balance Due:')).toBeVisible();
  await expect(receipt.getByText(/9,200/)).toBeVisible();
  await screenshot(page, info, '02-first-receipt');
  await page.getByRole('button', { name: 'Close' }).click();
  await expect(drawer.getByTestId('debtor-outstanding')).toContainText('9,200');
  await expect(drawer.getByTestId('debtor-payment')).toHaveCount(1);

  // The rest, by transfer; more than is owed is cut to the balance.
  await drawer.getByLabel('Repayment amount').fill('10000');
  await expect(drawer.getByText(/that is what will be recorded/)).toBeVisible();
  await page.getByRole('textbox', { name: 'Paid by' }).click();
  await page.getByRole('option', { name: 'Bank transfer' }).click();
  await screenshot(page, info, '03-second-part');
  await drawer.getByRole('button', { name: /^Record .* and print receipt$/ }).click();
  await expect(receipt.getByText('TRANSFER')).toBeVisible();
  await expect(receipt.getByText('Balance Due:')).toHaveCount(0);
  await screenshot(page, info, '04-second-receipt');
  await page.getByRole('button', { name: 'Close' }).click();
  await expect(drawer.getByTestId('debtor-payment')).toHaveCount(2);
  await expect(drawer.getByTestId('debtor-outstanding')).toContainText('0');
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('debtor-row')).toHaveCount(0);
  await screenshot(page, info, '05-nothing-owed');

  expect(pageErrors).toEqual([]);
});
