// A new shop's whole first day through the screens, as its people use them, against the real
// program and the real zentrel-cloud: sign up and set up the terminal, stock the shelves, open
// the till with a float, sell for cash, split and on account, hold and recall a cart and scan
// a barcode, close the shift, check stock, history and the shift report against figures
// worked out here by hand, and finally hand the till over to a cashier.
import { expect, test, type FrameLocator, type Locator, type Page } from '@playwright/test';
import { openApp, screenshot, signIn, startCloud, startServer, stopServer, typeFast, type Server } from './server';

let server: Server;
let cloud = '';

test.beforeAll(async () => {
  cloud = await startCloud();
  server = await startServer({ cloudUrl: cloud });
});

test.afterAll(async () => {
  await stopServer();
});

const EMAIL = 'owner@firstday.example.com';
const ADMIN_PIN = '4321';
const CASHIER = { username: 'Bola', pin: '2468' };
// A 1x1 PNG for the company logo.
const LOGO = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const WATER = { name: 'Bottled Water', category: 'Drinks', price: 250, sku: 'WAT-050', stock: 40 };
const RICE = { name: 'Rice 5kg', category: 'Food', price: 1000, sku: 'RICE-5', stock: 10 };
const TEE = { name: 'Cotton Tee', category: 'Clothing', price: 4000, sku: '5901234123457', stock: 5 };
const FLOAT = 5000;
const PAID_ON_ACCOUNT = 300;
const COUNTED = 10_600;

/** ₦1,234.00, as the till and the reports show money. */
const naira = (n: number) => `${n < 0 ? '-' : ''}₦${Math.abs(n).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
/** ₦1,234, as the receipt shows money. */
const receiptNaira = (n: number) => `₦${n.toLocaleString('en-US')}`;

async function verificationCode(email: string): Promise<string> {
  // The cloud would e-mail this code; its loopback-only test hook hands it over instead.
  const res = await fetch(`${cloud}/__test/verification-code?email=${encodeURIComponent(email)}`);
  expect(res.status).toBe(200);
  return ((await res.json()) as { code: string }).code;
}

async function addProduct(page: Page, p: typeof WATER) {
  await page.getByTestId('add-product').click();
  const drawer = page.getByRole('dialog');
  await drawer.getByTestId('product-name').fill(p.name);
  await drawer.getByTestId('product-category').fill(p.category);
  await drawer.getByTestId('product-price').fill(String(p.price));
  await drawer.getByTestId('variant-sku').fill(p.sku);
  await drawer.getByTestId('variant-price').fill(String(p.price));
  await drawer.getByTestId('variant-quantity').fill(String(p.stock));
  await drawer.getByTestId('save-product').click();
  await expect(drawer).toBeHidden();
  await expect(productRow(page, p.name)).toBeVisible();
}

const productRow = (page: Page, name: string) => page.getByTestId('product-row').filter({ hasText: name });
/** The stock column of a product's row on the inventory screen. */
const stockCell = (page: Page, name: string) => productRow(page, name).locator(':scope > *').nth(4);
const tile = (page: Page, name: string) => page.getByTestId('product-tile').filter({ hasText: name });
const payDialog = (page: Page) => page.getByRole('dialog', { name: 'Complete Sale' });
const receiptFrame = (page: Page): FrameLocator => page.frameLocator('[data-testid="receipt-frame"]');
/** A label and its value on the receipt, e.g. "TOTAL:" "₦1,000". */
const receiptRow = (receipt: FrameLocator, label: string): Locator =>
  receipt.locator('.row').filter({ hasText: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`) });

/** Confirms the open payment dialog and returns the sale's receipt number; the receipt stays open. */
async function confirmSale(page: Page): Promise<string> {
  await payDialog(page).getByTestId('confirm-sale').click();
  await expect(payDialog(page)).toBeHidden();
  await expect(page.getByTestId('print-note')).toHaveText(/^Receipt #INV-[0-9a-f]{8} is ready to print$/);
  return /#(INV-[0-9a-f]{8})/.exec((await page.getByTestId('print-note').textContent()) ?? '')![1]!;
}

async function closeReceipt(page: Page) {
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page.getByTestId('receipt-frame')).toHaveCount(0);
  await expect(page.getByTestId('cart-line')).toHaveCount(0);
}

test('a new shop signs up, sells through its first shift, checks the day and hands over to a cashier', async ({ page }, info) => {
  test.setTimeout(240_000);
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  // What each sale takes, worked out by hand from the prices above.
  const cashSale = 2 * WATER.price; // 500, cash
  const splitSale = RICE.price; // 1,000: 600 cash + 400 card
  const accountSale = TEE.price; // 4,000 on account, 300 cash now
  const heldSale = WATER.price + TEE.price; // 4,250, cash
  const cashTaken = cashSale + 600 + PAID_ON_ACCOUNT + heldSale;
  const cardTaken = 400;
  const netSales = cashSale + splitSale + accountSale + heldSale;
  const expectedCash = FLOAT + cashTaken;
  const sales: { number: string; total: number; payment: string }[] = [];

  await test.step('sign up, verify the e-mail, create the branch and the administrator PIN', async () => {
    await openApp(page, server, '/pos');
    await expect(page.getByRole('heading', { name: 'Set up this terminal' })).toBeVisible();
    await page.getByLabel('Company name').fill('Ada Stores');
    await page.getByLabel('Email').fill(EMAIL);
    await page.getByLabel('Password').fill('a long password');
    await page.locator('input[type="file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: LOGO });
    await screenshot(page, info, '01-sign-up');
    await page.getByRole('button', { name: 'Create account' }).click();

    await expect(page.getByText(`We sent a code to ${EMAIL}`)).toBeVisible();
    await page.getByLabel('Verification code').fill(await verificationCode(EMAIL));
    await screenshot(page, info, '02-verify');
    await page.getByRole('button', { name: 'Verify', exact: true }).click();

    await expect(page.getByText('Which branch does this terminal serve?')).toBeVisible();
    await page.getByLabel('Branch name').fill('Ikeja');
    await screenshot(page, info, '03-branch');
    await page.getByRole('button', { name: 'Use this branch' }).click();

    await page.getByLabel('Administrator PIN').fill(ADMIN_PIN);
    await page.getByLabel('PIN again').fill(ADMIN_PIN);
    await screenshot(page, info, '04-admin-pin');
    await page.getByRole('button', { name: 'Finish set-up' }).click();

    await expect(page.getByRole('navigation', { name: 'Main' })).toBeVisible();
    await expect(page.getByTestId('company-name')).toHaveText('Ada Stores · Ikeja');
    await screenshot(page, info, '05-signed-in');
  });

  await test.step('stock the shelves on the inventory screen', async () => {
    await page.getByRole('link', { name: 'Inventory Management' }).click();
    await expect(page.getByRole('tab', { name: 'Products' })).toBeVisible();
    for (const p of [WATER, RICE, TEE]) await addProduct(page, p);
    for (const p of [WATER, RICE, TEE]) await expect(stockCell(page, p.name)).toHaveText(String(p.stock));
    await screenshot(page, info, '06-inventory');
  });

  await test.step('open the shift with a float', async () => {
    await page.getByRole('link', { name: 'Point of Sale' }).click();
    await expect(page.getByTestId('product-tile')).toHaveCount(3);
    await expect(page.getByTestId('shift-status')).toHaveText('No shift open');
    await page.getByTestId('open-shift').click();
    await page.getByTestId('shift-amount').fill(String(FLOAT));
    await page.getByTestId('shift-confirm').click();
    await expect(page.getByTestId('shift-status')).toContainText('open');
    await expect(page.getByTestId('shift-status')).toContainText(naira(FLOAT));
    await screenshot(page, info, '07-shift-open');
  });

  await test.step('sell two waters for cash', async () => {
    await tile(page, WATER.name).click();
    await tile(page, WATER.name).click();
    await expect(page.getByTestId('cart-line')).toHaveCount(1);
    await expect(page.getByRole('textbox', { name: `Quantity of ${WATER.name}` })).toHaveValue('2');
    await expect(page.getByTestId('cart-total')).toHaveText(naira(cashSale));
    await page.keyboard.press('F12');
    await expect(payDialog(page).getByTestId('payment-total')).toHaveText(naira(cashSale));
    await payDialog(page).getByTestId('tender-cash').click();
    const number = await confirmSale(page);
    const receipt = receiptFrame(page);
    await expect(receiptRow(receipt, 'TOTAL:')).toContainText(receiptNaira(cashSale));
    await expect(receiptRow(receipt, 'Payment Method:')).toContainText('CASH');
    await screenshot(page, info, '08-cash-receipt');
    await closeReceipt(page);
    sales.push({ number, total: cashSale, payment: 'cash' });
  });

  await test.step('split 1,000 between cash and card: 500 + 400 is refused, 600 + 400 is taken', async () => {
    await tile(page, RICE.name).click();
    await expect(page.getByTestId('cart-total')).toHaveText(naira(splitSale));
    await page.getByTestId('pay-now').click();
    const dialog = payDialog(page);
    await dialog.getByTestId('tender-split').click();
    await dialog.getByTestId('split-cash').fill('500');
    await dialog.getByTestId('split-card').fill('400');
    await expect(dialog.getByTestId('split-remainder')).toHaveText(`Remaining: ${naira(100)}`);
    await expect(dialog.getByTestId('confirm-sale')).toBeDisabled();
    // Enter does not get past the rule either.
    await dialog.getByTestId('split-card').press('Enter');
    await expect(dialog).toBeVisible();
    await screenshot(page, info, '09-split-short');
    await dialog.getByTestId('split-cash').fill('600');
    await expect(dialog.getByTestId('split-remainder')).toHaveText(`Remaining: ${naira(0)}`);
    await expect(dialog.getByTestId('confirm-sale')).toBeEnabled();
    const number = await confirmSale(page);
    const receipt = receiptFrame(page);
    await expect(receiptRow(receipt, 'TOTAL:')).toContainText(receiptNaira(splitSale));
    await expect(receiptRow(receipt, 'cash:')).toContainText(receiptNaira(600));
    await expect(receiptRow(receipt, 'card:')).toContainText(receiptNaira(400));
    await expect(receiptRow(receipt, 'transfer:')).toHaveCount(0);
    await screenshot(page, info, '10-split-receipt');
    await closeReceipt(page);
    sales.push({ number, total: splitSale, payment: 'split' });
  });

  await test.step('sell on account to a new customer, 300 paid now', async () => {
    await tile(page, TEE.name).click();
    await page.getByTestId('attach-customer').click();
    const chooser = page.getByRole('dialog', { name: 'Attach a customer' });
    await chooser.getByLabel('Find a customer').fill('Chidi Okeke');
    await expect(chooser.getByText('Nobody matches.')).toBeVisible();
    await chooser.getByRole('button', { name: 'New customer' }).click();
    const form = page.getByRole('dialog', { name: 'New customer' });
    await expect(form.getByTestId('customer-name')).toHaveValue('Chidi Okeke');
    await form.getByTestId('customer-phone').fill('0803 555 0199');
    await screenshot(page, info, '11-new-customer');
    await form.getByTestId('save-customer').click();
    await expect(form).toBeHidden();
    await expect(page.getByTestId('cart-customer')).toContainText('Chidi Okeke');

    await page.keyboard.press('F12');
    const dialog = payDialog(page);
    await dialog.getByTestId('tender-account').click();
    await dialog.getByTestId('account-deposit').fill(String(PAID_ON_ACCOUNT));
    await screenshot(page, info, '12-on-account');
    const number = await confirmSale(page);
    const receipt = receiptFrame(page);
    await expect(receiptRow(receipt, 'Customer:')).toContainText('Chidi Okeke');
    await expect(receiptRow(receipt, 'TOTAL:')).toContainText(receiptNaira(accountSale));
    await expect(receiptRow(receipt, 'Payment Method:')).toContainText('PART PAYMENT (CASH)');
    await expect(receiptRow(receipt, 'Amount Tendered:')).toContainText(receiptNaira(PAID_ON_ACCOUNT));
    await expect(receiptRow(receipt, 'Balance Due:')).toContainText(receiptNaira(accountSale - PAID_ON_ACCOUNT));
    await screenshot(page, info, '13-account-receipt');
    await closeReceipt(page);
    await expect(page.getByTestId('cart-customer')).toContainText('Walk-in Customer');
    sales.push({ number, total: accountSale, payment: 'account' });
  });

  await test.step('hold a cart, recall it, scan a barcode into it and take cash', async () => {
    await tile(page, WATER.name).click();
    await expect(page.getByTestId('cart-line')).toHaveCount(1);
    await page.keyboard.press('F8');
    await expect(page.getByTestId('cart-line')).toHaveCount(0);
    await page.keyboard.press('F9');
    const held = page.getByTestId('held-cart');
    await expect(held).toHaveCount(1);
    await screenshot(page, info, '14-held-carts');
    await held.getByRole('button', { name: 'Recall' }).click();
    await expect(held).toHaveCount(0);
    await expect(page.getByTestId('cart-line')).toHaveCount(1);

    // A barcode scanned into the search box adds its item; the quantity box is left alone.
    await page.getByTestId('product-search').focus();
    await typeFast(page, TEE.sku);
    await expect(page.getByTestId('cart-line')).toHaveCount(2);
    await expect(page.getByTestId('product-search')).toHaveValue('');
    await expect(page.getByTestId('cart-line').filter({ hasText: TEE.name })).toBeVisible();
    await expect(page.getByRole('textbox', { name: `Quantity of ${WATER.name}` })).toHaveValue('1');
    await expect(page.getByTestId('cart-total')).toHaveText(naira(heldSale));
    await screenshot(page, info, '15-scanned-cart');

    await page.keyboard.press('F12');
    await payDialog(page).getByTestId('tender-cash').click();
    const number = await confirmSale(page);
    await expect(receiptRow(receiptFrame(page), 'TOTAL:')).toContainText(receiptNaira(heldSale));
    await closeReceipt(page);
    sales.push({ number, total: heldSale, payment: 'cash' });
  });

  await test.step('close the shift 50 short and read the shift report', async () => {
    await page.getByTestId('close-shift').click();
    await page.getByTestId('shift-amount').fill(String(COUNTED));
    await page.getByTestId('shift-confirm').click();
    const report = page.getByTestId('z-report');
    await expect(report).toBeVisible();
    const line = (label: string) => report.getByTestId('z-line').filter({ hasText: label });
    await expect(line('Opening float')).toContainText(naira(FLOAT));
    await expect(line('Cash sales')).toContainText(naira(cashTaken));
    await expect(line('Card / POS')).toContainText(naira(cardTaken));
    await expect(line('Transfer')).toContainText(naira(0));
    await expect(line('Other (on account)')).toContainText(naira(accountSale - PAID_ON_ACCOUNT));
    await expect(line('Net sales')).toContainText(naira(netSales));
    await expect(line('Expected cash in drawer')).toContainText(naira(expectedCash));
    await expect(line('Counted cash')).toContainText(naira(COUNTED));
    await expect(line('Over / short')).toContainText(naira(COUNTED - expectedCash));
    await expect(report.getByTestId('z-verdict')).toHaveText(`Short by ${naira(expectedCash - COUNTED)}`);
    await screenshot(page, info, '16-shift-report');
    await page.getByTestId('z-report-done').click();
    await expect(page.getByTestId('shift-status')).toHaveText('No shift open');
  });

  await test.step('stock went down by what was sold', async () => {
    await page.getByRole('link', { name: 'Inventory Management' }).click();
    await expect(stockCell(page, WATER.name)).toHaveText(String(WATER.stock - 3));
    await expect(stockCell(page, RICE.name)).toHaveText(String(RICE.stock - 1));
    await expect(stockCell(page, TEE.name)).toHaveText(String(TEE.stock - 2));
    await screenshot(page, info, '17-inventory-after');
  });

  await test.step('the sales history lists the day, newest first', async () => {
    await page.getByRole('link', { name: 'Sales History' }).click();
    const rows = page.getByTestId('history-row');
    await expect(rows).toHaveCount(sales.length);
    await expect(page.getByTestId('history-count')).toHaveText(`1–${sales.length} of ${sales.length}`);
    const newestFirst = [...sales].reverse();
    for (const [i, s] of newestFirst.entries()) {
      const row = rows.nth(i);
      await expect(row).toContainText(s.number);
      await expect(row.getByTestId('history-total')).toHaveText(naira(s.total));
      await expect(row.locator('td').nth(4)).toHaveText(s.payment);
    }
    await expect(rows.nth(1)).toContainText('Chidi Okeke');
    const total = sales.reduce((n, s) => n + s.total, 0);
    expect(total).toBe(netSales);
    await screenshot(page, info, '18-history');

    // The split sale's detail shows how it was paid, and its reprint has the amounts by tender.
    await rows.nth(2).click();
    await expect(page.getByTestId('sale-line')).toContainText(RICE.name);
    await expect(page.getByTestId('sale-total')).toHaveText(`Total ${naira(splitSale)} · split`);
    await expect(page.getByTestId('sale-payment')).toHaveText(`cash ${naira(600)} · card ${naira(400)}`);
    await page.getByTestId('reprint').click();
    let receipt = receiptFrame(page);
    await expect(receipt.getByText(`* ${sales[1]!.number} *`)).toBeVisible();
    await expect(receiptRow(receipt, 'cash:')).toContainText(receiptNaira(600));
    await expect(receiptRow(receipt, 'card:')).toContainText(receiptNaira(400));
    await screenshot(page, info, '19-history-split-reprint');
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    await expect(page.getByTestId('receipt-frame')).toHaveCount(0);
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('sale-detail')).toHaveCount(0);

    // The credit sale's reprint still shows what was paid and what is owed.
    await rows.nth(1).click();
    await expect(page.getByTestId('sale-total')).toHaveText(`Total ${naira(accountSale)} · account`);
    await expect(page.getByTestId('sale-payment')).toHaveText(
      `part payment (cash): ${naira(PAID_ON_ACCOUNT)} paid · ${naira(accountSale - PAID_ON_ACCOUNT)} on account`,
    );
    await page.getByTestId('reprint').click();
    receipt = receiptFrame(page);
    await expect(receipt.getByText(`* ${sales[2]!.number} *`)).toBeVisible();
    await expect(receiptRow(receipt, 'Payment Method:')).toContainText('PART PAYMENT (CASH)');
    await expect(receiptRow(receipt, 'Amount Tendered:')).toContainText(receiptNaira(PAID_ON_ACCOUNT));
    await expect(receiptRow(receipt, 'Balance Due:')).toContainText(receiptNaira(accountSale - PAID_ON_ACCOUNT));
    await screenshot(page, info, '20-history-account-reprint');
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    await expect(page.getByTestId('receipt-frame')).toHaveCount(0);
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('sale-detail')).toHaveCount(0);
  });

  await test.step('add a cashier on the teams screen', async () => {
    await page.getByRole('link', { name: 'Teams' }).click();
    await page.getByRole('tab', { name: 'Roles' }).click();
    await page.getByTestId('add-role').click();
    const drawer = page.getByRole('dialog');
    // The shop starts with a Cashier role of its own; this one is narrower.
    await drawer.getByTestId('role-name').fill('Till Only');
    for (const p of ['Open the till', 'Sell at the till', 'See customers']) await drawer.getByRole('checkbox', { name: p, exact: true }).check();
    await drawer.getByTestId('save-role').click();
    await expect(drawer).toBeHidden();
    await expect(page.getByTestId('role-row').filter({ hasText: 'Till Only' })).toBeVisible();

    await page.getByRole('tab', { name: 'Staff' }).click();
    await page.getByTestId('add-staff').click();
    await drawer.getByTestId('staff-name').fill(CASHIER.username);
    await drawer.getByTestId('staff-pin').fill(CASHIER.pin);
    await drawer.getByTestId('staff-role').click();
    await page.getByRole('option', { name: 'Till Only', exact: true }).click();
    await screenshot(page, info, '21-new-cashier');
    await drawer.getByTestId('save-staff').click();
    await expect(drawer).toBeHidden();
    await expect(page.getByTestId('staff-row').filter({ hasText: CASHIER.username })).toContainText('Till Only');
    await screenshot(page, info, '22-teams');
  });

  await test.step('the cashier signs in and is kept off the teams screen', async () => {
    await page.getByRole('button', { name: 'Sign out' }).click();
    await expect(page.getByTestId('profile')).toHaveCount(2);
    await screenshot(page, info, '23-sign-in-pad');
    await signIn(page, CASHIER);
    // The administrator left the teams screen open: the cashier lands on the till instead.
    await expect(page).toHaveURL(/#\/pos$/);
    await expect(page.getByText('Your role does not open this screen.')).toHaveCount(0);
    await expect(page.getByRole('link', { name: 'Point of Sale' })).toBeVisible();
    await expect(page.getByRole('link', { name: 'Teams' })).toHaveCount(0);
    await page.goto(`${server.origin}/#/teams`);
    await expect(page.getByText('Your role does not open this screen.')).toBeVisible();
    await screenshot(page, info, '24-cashier-refused');
  });

  expect(pageErrors).toEqual([]);
});
