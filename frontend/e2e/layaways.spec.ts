// Goods set aside for a customer: a layaway made at the till with a deposit, paid off and
// completed from the Layaways tab, and a second one cancelled with part of its deposit
// handed back.
import { expect, test, type Page } from '@playwright/test';
import { addProduct, openApp, rpc, screenshot, signIn, startServer, stopServer, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

async function layawayAtTill(page: Page, deposit: string, tender: string) {
  await page.getByRole('link', { name: 'Point of Sale' }).click();
  await page.getByTestId('product-tile').filter({ hasText: 'Sofa' }).click();
  await page.getByTestId('attach-customer').click();
  const chooser = page.getByRole('dialog', { name: 'Attach a customer' });
  await chooser.getByLabel('Find a customer').fill('ada');
  await chooser.getByTestId('customer-option').click();
  await page.getByTestId('pay-now').click();
  const dialog = page.getByRole('dialog', { name: 'Complete Sale' });
  await dialog.getByTestId('tender-account').click();
  await dialog.getByRole('radio', { name: 'Hold goods until paid (layaway)' }).check();
  await dialog.getByTestId('account-deposit').fill(deposit);
  await dialog.getByText(tender, { exact: true }).click();
  return dialog;
}

test('a layaway with a deposit, a payment and a completion, and one cancelled', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/inventory');
  await signIn(page);
  await addProduct(page, { name: 'Sofa', category: 'Furniture', price: '5000', sku: 'SOFA-1', stock: '5' });
  await rpc(page, 'AddCustomer', 'Ada Obi', '', '0803 555 0101', '', '', '');

  // At the till: the cart becomes a layaway with 2,000 paid by transfer, and its receipt says so.
  const dialog = await layawayAtTill(page, '2000', 'Transfer');
  await screenshot(page, info, '01-layaway-deposit');
  await dialog.getByTestId('confirm-sale').click();
  const receipt = page.frameLocator('[data-testid="receipt-frame"]');
  await expect(receipt.getByText('LAYAWAY DEPOSIT (TRANSFER)')).toBeVisible();
  await expect(receipt.getByText(/^LAY-[0-9A-F]+-0001$/)).toBeVisible();
  await screenshot(page, info, '02-layaway-receipt');
  await page.getByRole('button', { name: 'Close' }).click();
  await expect(page.getByTestId('cart-line')).toHaveCount(0);

  // The Layaways tab finds it again by its reference.
  await page.goto(`${server.origin}/#/layaways`);
  const row = page.getByTestId('layaway-row');
  await expect(row).toHaveCount(1);
  await expect(row).toContainText('1× Sofa');
  const reference = (await row.locator('td').first().textContent()) ?? '';
  expect(reference).toMatch(/^LAY-/);
  await page.getByTestId('layaway-search').fill(reference.slice(-6));
  await expect(row).toHaveCount(1);
  await row.click();
  const drawer = page.getByTestId('layaway-detail');
  await expect(drawer.getByTestId('layaway-balance')).toHaveText('Balance ₦3,000.00');
  await expect(drawer.getByTestId('layaway-complete')).toBeDisabled();

  // The rest paid, the layaway completes into a sale.
  await drawer.getByTestId('layaway-pay-amount').fill('5000');
  await drawer.getByTestId('layaway-pay').click();
  await expect(drawer.getByTestId('layaway-note')).toHaveText('Payment of ₦3,000.00 recorded');
  await expect(drawer.getByTestId('layaway-balance')).toHaveText('Balance ₦0.00');
  await expect(drawer.getByTestId('layaway-payment')).toHaveCount(2);
  await screenshot(page, info, '03-layaway-paid');
  await drawer.getByTestId('layaway-complete').click();
  await expect(drawer.getByTestId('layaway-detail-status')).toHaveText('completed');
  await screenshot(page, info, '04-layaway-completed');
  await page.keyboard.press('Escape');
  await expect(row).toHaveCount(0);

  // A second layaway, cancelled: 400 of its 1,000 handed back, the rest kept.
  const second = await layawayAtTill(page, '1000', 'Cash');
  await second.getByTestId('confirm-sale').click();
  await page.getByRole('button', { name: 'Close' }).click();
  await page.goto(`${server.origin}/#/layaways`);
  await page.getByTestId('layaway-row').click();
  await drawer.getByTestId('layaway-cancel').click();
  await drawer.getByTestId('layaway-refund').fill('400');
  await drawer.getByTestId('layaway-reason').fill('changed her mind');
  await expect(drawer.getByTestId('layaway-cancel-split')).toHaveText('Refund ₦400.00 · kept ₦600.00');
  await screenshot(page, info, '05-layaway-cancel');
  await drawer.getByTestId('layaway-cancel-confirm').click();
  await expect(drawer.getByTestId('layaway-detail-status')).toHaveText('cancelled');
  await expect(drawer.getByTestId('layaway-note')).toHaveText('Layaway cancelled — refund ₦400.00, kept ₦600.00');
  await page.keyboard.press('Escape');
  await page.getByTestId('layaway-status').getByText('All').click();
  await expect(page.getByTestId('layaway-row')).toHaveCount(2);
  await screenshot(page, info, '06-layaways-all');

  expect(pageErrors).toEqual([]);
});
