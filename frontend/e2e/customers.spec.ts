// A shop's first customer: added on the customers screen, attached to a cart at the till
// and sold to on account with part paid now; the sale shows in the customer's history.
import { expect, test } from '@playwright/test';
import { addProduct, hasOperation, openApp, screenshot, signIn, startServer, stopServer, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

test('add a customer, then sell to her on account with 300 paid now', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/inventory');
  await signIn(page);
  await addProduct(page, { name: 'Rice 5kg', category: 'Food', price: '1000', sku: 'RICE-5', stock: '10' });

  await page.getByRole('link', { name: 'Customers' }).click();
  await expect(page.getByText('No customers yet.')).toBeVisible();
  await page.getByTestId('add-customer').click();
  const drawer = page.getByRole('dialog');
  // The form's own rules first.
  await drawer.getByTestId('customer-name').fill('Ada <i>Obi</i>');
  await drawer.getByTestId('customer-phone').fill('call me');
  await drawer.getByTestId('save-customer').click();
  await expect(drawer.getByText('Not a phone number')).toBeVisible();
  await drawer.getByTestId('customer-phone').fill('0803 555 0101');
  await drawer.getByLabel('Birthday').fill('1990-03-14');
  await drawer.getByTestId('save-customer').click();
  await expect(drawer).toBeHidden();
  // A name from outside is text, never markup; the birthday is kept as day and month.
  const row = page.getByTestId('customer-row').filter({ hasText: 'Ada <i>Obi</i>' });
  await expect(row).toContainText('03-14');

  // The back end refuses the same phone for someone else, in its own words.
  await page.getByTestId('add-customer').click();
  await drawer.getByTestId('customer-name').fill('Bola');
  await drawer.getByTestId('customer-phone').fill('0803 555 0101');
  await drawer.getByTestId('save-customer').click();
  await expect(drawer.getByTestId('customer-error')).toHaveText('that phone number is already on file for Ada <i>Obi</i>');
  await drawer.getByTestId('customer-phone').fill('0905 111 2222');
  await drawer.getByTestId('save-customer').click();
  await expect(page.getByTestId('customer-row')).toHaveCount(2);
  await page.getByLabel('Search customers').fill('5550101');
  await expect(page.getByTestId('customer-row')).toHaveCount(1);
  await screenshot(page, info, '01-customers');

  // At the till: a walk-in cannot buy on account; Ada, attached, can.
  await page.getByRole('link', { name: 'Point of Sale' }).click();
  await page.getByTestId('product-tile').filter({ hasText: 'Rice 5kg' }).click();
  await page.getByTestId('attach-customer').click();
  const chooser = page.getByRole('dialog', { name: 'Attach a customer' });
  await chooser.getByLabel('Find a customer').fill('ada');
  await chooser.getByTestId('customer-option').click();
  await expect(page.getByTestId('cart-customer')).toContainText('Ada <i>Obi</i>');
  await screenshot(page, info, '02-cart-customer');

  await page.getByTestId('pay-now').click();
  const dialog = page.getByRole('dialog', { name: 'Complete Sale' });
  await dialog.getByTestId('tender-account').click();
  // Setting goods aside is offered only by a program with layaways.
  const layaway = dialog.getByRole('radio', { name: 'Hold goods until paid (layaway)' });
  if (await hasOperation(page, 'CreateLayaway')) await expect(layaway).toBeEnabled();
  else await expect(layaway).toBeDisabled();
  await dialog.getByTestId('account-deposit').fill('300');
  await screenshot(page, info, '03-on-account');
  await dialog.getByTestId('confirm-sale').click();
  const receipt = page.frameLocator('[data-testid="receipt-frame"]');
  await expect(receipt.getByText('PART PAYMENT (CASH)')).toBeVisible();
  await expect(receipt.getByText('Ada <i>Obi</i>')).toBeVisible();
  await expect(receipt.getByText('Balance Due:')).toBeVisible();
  await page.getByRole('button', { name: 'Close' }).click();
  await expect(page.getByTestId('cart-line')).toHaveCount(0);
  await expect(page.getByTestId('cart-customer')).toContainText('Walk-in Customer');

  // Her purchase history has the sale, with what was paid on account.
  await page.getByRole('link', { name: 'Customers' }).click();
  await page.getByTestId('customer-row').filter({ hasText: 'Ada' }).click();
  await page.getByRole('tab', { name: 'Purchase history' }).click();
  const sale = page.getByTestId('history-row');
  await expect(sale).toHaveCount(1);
  await expect(sale).toContainText('1 × Rice 5kg');
  await expect(sale).toContainText('account');
  await expect(sale).toContainText('paid ₦300.00 now');
  await screenshot(page, info, '04-purchase-history');

  // A customer who still owes cannot be deleted; one who does not can, with a second click.
  await page.getByRole('tab', { name: 'Profile' }).click();
  await page.getByRole('button', { name: 'Delete customer' }).click();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(page.getByTestId('customer-error')).toHaveText(
    'Ada <i>Obi</i> still owes 700.00 on credit sales — record the repayment before deleting this customer',
  );
  await page.keyboard.press('Escape');
  await page.getByLabel('Search customers').fill('');
  await page.getByTestId('customer-row').filter({ hasText: 'Bola' }).click();
  await page.getByRole('button', { name: 'Delete customer' }).click();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(page.getByTestId('customer-row')).toHaveCount(1);
  await expect(page.getByTestId('customer-row')).toContainText('Ada');

  expect(pageErrors).toEqual([]);
});
