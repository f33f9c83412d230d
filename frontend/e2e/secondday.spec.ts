// A shop's second day, after the first day's sales: a layaway paid off and completed, a
// credit sale paid back in two parts, stock sent to the other branch and booked in there, a
// water brought back, and the manager's analytics agreeing with every sale made.
import { expect, test, type Page } from '@playwright/test';
import { joinShop, openApp, rpc, screenshot, signUpShop, startCloud, startServer, stopServer, type Server } from './server';

let cloud = '';
let ikeja: Server;
let lekki: Server;

test.beforeAll(async () => {
  cloud = await startCloud();
  ikeja = await startServer({ cloudUrl: cloud, name: 'till-ikeja' });
  lekki = await startServer({ cloudUrl: cloud, name: 'till-lekki' });
});

test.afterAll(async () => {
  await stopServer();
});

const SHOP = { company: 'Second Day Stores', email: 'owner@secondday.example.com', password: 'a long password', pin: '4321' };
const item = (sku: string, price: number, quantity: number) => ({ name: 'Standard', sku, price, cost_price: price / 2, quantity, track_inventory: true, is_available: true });

interface Variant {
  id: number;
  product_id: number;
  sku: string;
  quantity: number;
}

async function variantOf(page: Page, sku: string): Promise<Variant> {
  const products = await rpc<{ variants: Variant[] }[]>(page, 'GetProducts');
  return products.flatMap((p) => p.variants).find((v) => v.sku === sku)!;
}

async function sell(page: Page, sku: string, units: number, price: number, method: string, customer = 0): Promise<string> {
  const v = await variantOf(page, sku);
  return rpc<string>(page, 'CompleteSale', null, customer, [{ product_id: v.product_id, variant_id: v.id, quantity: units, price }], 0, method);
}

const money = (n: number) => `₦${n.toLocaleString('en-NG', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

test('the second day: a layaway, a credit sale repaid, a transfer, a return and the analytics', async ({ browser }, info) => {
  test.setTimeout(300_000);
  const one = await (await browser.newContext()).newPage();
  const two = await (await browser.newContext()).newPage();
  const pageErrors: string[] = [];
  one.on('pageerror', (err) => pageErrors.push(err.message));

  await test.step('the shop and its two branches, stocked', async () => {
    await openApp(one, ikeja, '/pos');
    await signUpShop(one, cloud, { ...SHOP, branch: 'Ikeja' });
    await openApp(two, lekki, '/pos');
    await joinShop(two, { ...SHOP, branch: 'Lekki' });
    await rpc(one, 'CreateProductFull', 'Bottled Water', 'Drinks', 250, '', '', [], [item('WAT-050', 250, 40)]);
    await rpc(one, 'CreateProductFull', 'Sofa', 'Furniture', 5000, '', '', [], [item('SOFA-1', 5000, 5)]);
    await rpc(one, 'CreateProductFull', 'Sewing Machine', 'Home', 14200, '', '', [], [item('SEW-1', 14200, 5)]);
    await rpc(two, 'CreateProductFull', 'Bottled Water', 'Drinks', 250, '', '', [], [item('WAT-050', 250, 10)]);
    await rpc(one, 'OpenShift', null, 0);
  });

  await rpc(one, 'AddCustomer', 'Ada Obi', '', '0803 555 0101', '', '', '');
  const chiamaka = await rpc<{ id: number }>(one, 'AddCustomer', 'Chiamaka Eze', '', '0803 555 0142', '', '', '');
  const cashSale = await sell(one, 'WAT-050', 2, 250, 'cash');
  await sell(one, 'WAT-050', 1, 250, 'card');

  await test.step('a layaway: a deposit at the till, a payment and the completion', async () => {
    await one.reload();
    await one.getByRole('link', { name: 'Point of Sale' }).click();
    await one.getByTestId('product-tile').filter({ hasText: 'Sofa' }).click();
    await one.getByTestId('attach-customer').click();
    const chooser = one.getByRole('dialog', { name: 'Attach a customer' });
    await chooser.getByLabel('Find a customer').fill('ada');
    await chooser.getByTestId('customer-option').click();
    await one.getByTestId('pay-now').click();
    const dialog = one.getByRole('dialog', { name: 'Complete Sale' });
    await dialog.getByTestId('tender-account').click();
    await dialog.getByRole('radio', { name: 'Hold goods until paid (layaway)' }).check();
    await dialog.getByTestId('account-deposit').fill('2000');
    await dialog.getByText('Transfer', { exact: true }).click();
    await dialog.getByTestId('confirm-sale').click();
    await expect(one.frameLocator('[data-testid="receipt-frame"]').getByText('LAYAWAY DEPOSIT (TRANSFER)')).toBeVisible();
    await screenshot(one, info, 'day2-01-layaway-receipt');
    await one.getByRole('button', { name: 'Close', exact: true }).click();

    await one.goto(`${ikeja.origin}/#/layaways`);
    await one.getByTestId('layaway-row').click();
    const drawer = one.getByTestId('layaway-detail');
    await drawer.getByTestId('layaway-pay-amount').fill('3000');
    await drawer.getByTestId('layaway-pay').click();
    await expect(drawer.getByTestId('layaway-balance')).toHaveText('Balance ₦0.00');
    await drawer.getByTestId('layaway-complete').click();
    await expect(drawer.getByTestId('layaway-detail-status')).toHaveText('completed');
    await screenshot(one, info, 'day2-02-layaway-completed');
    await one.keyboard.press('Escape');
  });

  await test.step('a credit sale paid back in two parts from the Debtors tab', async () => {
    await sell(one, 'SEW-1', 1, 14200, 'account', chiamaka.id);
    await one.getByRole('tab', { name: 'Debtors' }).click();
    await one.getByTestId('debtor-row').filter({ hasText: 'Chiamaka Eze' }).click();
    const drawer = one.getByTestId('debtor-detail');
    for (const [part, left] of [
      ['5000', '9,200'],
      ['9200', '0'],
    ] as const) {
      await drawer.getByLabel('Repayment amount').fill(part);
      await drawer.getByRole('button', { name: /^Record .* and print receipt$/ }).click();
      await expect(one.frameLocator('[data-testid="receipt-frame"]').getByText('ACCOUNT REPAYMENT')).toBeVisible();
      await one.getByRole('button', { name: 'Close', exact: true }).click();
      await expect(drawer.getByTestId('debtor-outstanding')).toContainText(left);
    }
    await screenshot(one, info, 'day2-03-debtor-repaid');
    await one.keyboard.press('Escape');
    await expect(one.getByTestId('debtor-row')).toHaveCount(0);
  });

  await test.step('three waters sent to Lekki and booked in there', async () => {
    await one.getByRole('link', { name: 'Inventory Management' }).click();
    await one.getByRole('tab', { name: 'Transfers' }).click();
    await one.getByTestId('transfer-destination').click();
    await one.getByRole('option', { name: 'Lekki' }).click();
    await one.getByTestId('transfer-item').first().click();
    await one.getByRole('option', { name: /Bottled Water/ }).first().click();
    await one.getByTestId('transfer-units').first().fill('3');
    await one.getByTestId('send-transfer').click();
    await expect(one.getByTestId('transfer-sent')).toBeVisible();

    await two.getByRole('link', { name: 'Inventory Management' }).click();
    await two.getByRole('tab', { name: 'Transfers' }).click();
    const incoming = two.getByTestId('incoming-transfer');
    await expect(incoming).toHaveCount(1);
    await incoming.getByTestId('receive-transfer').click();
    await expect(two.getByTestId('no-incoming')).toBeVisible();
    await screenshot(two, info, 'day2-04-transfer-received');
    expect((await variantOf(two, 'WAT-050')).quantity).toBe(13);
    // 40 stocked, 3 sold, 3 sent.
    expect((await variantOf(one, 'WAT-050')).quantity).toBe(34);
  });

  await test.step('one of the two cash waters comes back', async () => {
    await one.getByRole('link', { name: 'Sales History' }).click();
    await one.getByTestId('history-search').fill(cashSale);
    await one.getByTestId('history-apply').click();
    await one.getByTestId('history-row').first().click();
    await one.getByTestId('return-items').click();
    await one.getByRole('textbox', { name: 'Units of Bottled Water coming back' }).fill('1');
    await one.getByTestId('return-form').getByTestId('reason').fill('leaking bottle');
    await one.getByTestId('return-form').getByTestId('confirm-action').click();
    await expect(one.getByTestId('sale-note')).toHaveText('The items were refunded.');
    // The refund slip, then the sale.
    await expect(one.frameLocator('[data-testid="receipt-frame"]').getByText('REFUND SLIP')).toBeVisible();
    await one.keyboard.press('Escape');
    await one.keyboard.press('Escape');
    await expect(one.getByRole('dialog')).toHaveCount(0);
  });

  // What the analytics must say, from the sales themselves: every total, less half of the cash
  // sale, one of whose two waters came back.
  const history = await rpc<{ sales: { sale: { total_amount: number; payment_method: string } }[] }>(one, 'GetSalesHistory', null, '', '', 0, 0, '', '', 0, '', 50, 0);
  const sales = history.sales.map((s) => s.sale);
  expect(sales).toHaveLength(4);
  const totalOf = (method: string) => sales.find((s) => s.payment_method === method)!.total_amount;
  const cash = totalOf('cash') / 2;
  const revenue = sales.reduce((sum, s) => sum + s.total_amount, 0) - cash;

  await test.step('the analytics agree with the sales made', async () => {
    await one.getByRole('link', { name: 'Reports & Analytics' }).click();
    await one.getByTestId('tab-sales').click();
    await one.getByTestId('period-preset').getByText('Today').click();
    const figures = one.getByTestId('sales-analytics');
    await expect(figures.getByTestId('figure-revenue').getByTestId('figure-value')).toHaveText(money(revenue));
    await expect(figures.getByTestId('figure-sales').getByTestId('figure-value')).toHaveText('4');
    await expect(figures.getByTestId('figure-items').getByTestId('figure-value')).toHaveText('4');
    await expect(figures.getByTestId('tender-cash')).toHaveText(`Cash: ${money(cash)} (1 sale)`);
    await expect(figures.getByTestId('tender-card')).toHaveText(`Card, transfer and other: ${money(revenue - cash)} (3 sales)`);
    const best = figures.getByTestId('top-products').getByTestId('product-row');
    await expect(best.first()).toContainText('Bottled Water');
    await expect(best.first()).toContainText('2');
    await expect(figures.getByTestId('chart-days')).toBeVisible();
    await screenshot(one, info, 'day2-05-sales-analytics');

    await one.getByTestId('tab-customers').click();
    const customers = one.getByTestId('top-customers').getByTestId('customer-row');
    await expect(customers.first()).toContainText('Chiamaka Eze');
    await expect(customers.first()).toContainText(money(totalOf('account')));
    await expect(customers.nth(1)).toContainText('Ada Obi');
    await screenshot(one, info, 'day2-06-customer-analytics');

    await one.getByTestId('tab-refunds').click();
    const refund = one.getByTestId('refund-row');
    await expect(refund).toHaveCount(1);
    await expect(refund).toContainText('1× Bottled Water');
    await expect(refund).toContainText('cash out');
    await expect(refund).toContainText('Refund (cash)');
    await screenshot(one, info, 'day2-07-refund-audit');
  });

  expect(pageErrors).toEqual([]);
});
