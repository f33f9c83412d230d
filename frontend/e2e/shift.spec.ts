// A cashier's day at the till: open a shift with a float, sell for cash, close the shift
// with the counted cash and read its report; then find the sale in the sales history and
// the day in the day close.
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

/** Calls an operation as the page does; resolves to the result, or to the error text. */
function rpc(page: Page, op: string, args: unknown[]): Promise<{ ok: boolean; body: unknown }> {
  return page.evaluate(
    async ({ op, args }) => {
      const res = await fetch(`/rpc/${op}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
      const text = await res.text();
      return { ok: res.ok, body: text ? JSON.parse(text) : null };
    },
    { op, args },
  );
}

async function backEndHas(page: Page, op: string, args: unknown[]): Promise<boolean> {
  const r = await rpc(page, op, args);
  return !(!r.ok && (r.body as { code?: string } | null)?.code === 'unknown_operation');
}

test('open a shift, sell for cash, close it and read the shift report, the history and the day close', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/pos');
  await signIn(page);
  test.skip(!(await backEndHas(page, 'GetActiveShift', [])), 'this build has no shift operations yet');
  const lamp = await rpc(page, 'CreateProductFull', [
    'Desk Lamp',
    'Home',
    1500,
    '',
    '',
    [],
    [{ name: 'Standard', sku: 'LAMP-1', price: 1500, cost_price: 900, quantity: 10, track_inventory: true, is_available: true }],
  ]);
  expect(lamp.ok).toBe(true);
  await page.reload();

  // Open the shift with a float of 5,000.
  await expect(page.getByTestId('shift-status')).toHaveText('No shift open');
  await page.getByTestId('open-shift').click();
  await page.getByTestId('shift-amount').fill('5000');
  await page.getByTestId('shift-confirm').click();
  await expect(page.getByTestId('shift-status')).toContainText('open');
  await expect(page.getByTestId('shift-status')).toContainText('₦5,000.00');
  await screenshot(page, info, '01-shift-open');

  // Two lamps for cash.
  const tile = page.getByTestId('product-tile');
  await tile.click();
  await tile.click();
  await expect(page.getByTestId('cart-total')).toHaveText('₦3,000.00');
  await page.getByTestId('pay-now').click();
  const dialog = page.getByRole('dialog', { name: 'Complete Sale' });
  await dialog.getByTestId('confirm-sale').click();
  await expect(page.getByTestId('receipt-frame')).toBeVisible();
  await expect(page.getByTestId('print-note')).toHaveText(/^Receipt #INV-[0-9a-f]{8} is ready to print$/);
  const number = /#(INV-[0-9a-f]{8})/.exec((await page.getByTestId('print-note').textContent()) ?? '')![1]!;
  await page.getByRole('button', { name: 'Close', exact: true }).click();

  // Close it 100 short: 5,000 float + 3,000 cash expected, 7,900 counted.
  await page.getByTestId('close-shift').click();
  await page.getByTestId('shift-amount').fill('7900');
  await page.getByTestId('shift-notes').fill('one note <b>missing</b>');
  await page.getByTestId('shift-confirm').click();
  const report = page.getByTestId('z-report');
  await expect(report).toBeVisible();
  const line = (label: string) => report.getByTestId('z-line').filter({ hasText: label });
  await expect(line('Opening float')).toContainText('₦5,000.00');
  await expect(line('Cash sales')).toContainText('₦3,000.00');
  await expect(line('Card / POS')).toContainText('₦0.00');
  await expect(line('Net sales')).toContainText('₦3,000.00');
  await expect(line('Expected cash in drawer')).toContainText('₦8,000.00');
  await expect(line('Counted cash')).toContainText('₦7,900.00');
  await expect(report.getByTestId('z-verdict')).toHaveText('Short by ₦100.00');
  // The note is shown as text.
  await expect(report.getByText('Notes: one note <b>missing</b>')).toBeVisible();
  await screenshot(page, info, '02-shift-report');
  // The report prints like a receipt; without a printer it is kept as a picture.
  const zImage = page.waitForEvent('download');
  await report.getByTestId('z-save').click();
  const zFile = await zImage;
  expect(zFile.suggestedFilename()).toMatch(/^ZReport_Shift_\d+\.png$/);
  await zFile.saveAs(info.outputPath('02-shift-report-image.png'));
  await expect(report.getByTestId('z-print-note')).toHaveText(/^Downloaded ZReport_Shift_\d+\.png$/);
  await page.getByTestId('z-report-done').click();
  await expect(page.getByTestId('shift-status')).toHaveText('No shift open');

  // The sale in the history, found again by its receipt number.
  let refunded = 0;
  if (await backEndHas(page, 'GetSalesHistory', [null, '', '', 0, 0, '', '', 0, '', 1, 0])) {
    await page.getByRole('link', { name: 'Sales History' }).click();
    const rows = page.getByTestId('history-row');
    await expect(rows).toHaveCount(1);
    await expect(rows.first()).toContainText(number);
    await expect(rows.first().getByTestId('history-total')).toHaveText('₦3,000.00');
    await expect(page.getByTestId('history-count')).toHaveText('1–1 of 1');
    await page.getByTestId('history-search').fill('INV-ffffffff');
    await page.getByTestId('history-apply').click();
    await expect(rows).toHaveCount(0);
    await page.getByTestId('history-search').fill(number);
    await page.getByTestId('history-apply').click();
    await expect(rows).toHaveCount(1);
    await rows.first().click();
    await expect(page.getByTestId('sale-line')).toContainText('Desk Lamp');
    await page.getByTestId('reprint').click();
    const receipt = page.frameLocator('[data-testid="receipt-frame"]');
    await expect(receipt.getByText(`* ${number} *`)).toBeVisible();
    await screenshot(page, info, '03-history-reprint');
    await page.getByRole('button', { name: 'Close', exact: true }).click();

    if (await backEndHas(page, 'ProcessPartialSaleRefund', [])) {
      // One lamp comes back; the administrator is the only one who may refund, so no PIN.
      await page.getByTestId('return-items').click();
      await page.getByRole('textbox', { name: 'Units of Desk Lamp coming back' }).fill('1');
      await page.getByTestId('return-form').getByTestId('reason').fill('wrong colour');
      await page.getByTestId('return-form').getByTestId('confirm-action').click();
      await expect(page.getByTestId('sale-note')).toHaveText('The items were refunded.');
      await expect(page.getByTestId('sale-return')).toContainText('wrong colour');
      await expect(rows.first()).toContainText('Partially Refunded');
      refunded = 1500;
      await screenshot(page, info, '04-history-refund');
    }
  }

  if (await backEndHas(page, 'GetDayClose', [null, 0, '2026-01-01'])) {
    await page.goto(`${server.origin}/#/reports`);
    const figure = (label: string) => page.getByTestId('day-close-figure').filter({ hasText: label });
    await expect(figure('Net takings')).toContainText(refunded ? '₦1,500.00' : '₦3,000.00');
    await expect(figure('Cash over / short')).toContainText('-₦100.00');
    await expect(page.getByTestId('day-close-shift')).toHaveCount(1);
    await screenshot(page, info, '05-day-close');
  }

  expect(pageErrors).toEqual([]);
});

test('a shift the system closed on its own is counted on the day close', async ({ page }, info) => {
  await openApp(page, server, '/pos');
  await signIn(page);
  await page.getByTestId('open-shift').click();
  await page.getByTestId('shift-amount').fill('2000');
  await page.getByTestId('shift-confirm').click();
  await expect(page.getByTestId('shift-status')).toContainText('open');
  const id = Number(/#(\d+)/.exec((await page.getByTestId('shift-status').textContent()) ?? '')![1]);
  // Stands in for the clock: the program closes a shift left open past closing time itself.
  const closed = await rpc(page, 'AutoCloseShift', [id, 'closing time passed']);
  expect(closed.ok).toBe(true);

  await page.goto(`${server.origin}/#/reports`);
  const row = page.getByTestId('day-close-shift').filter({ has: page.getByRole('cell', { name: String(id), exact: true }) });
  await row.getByTestId('count-shift').click();
  const dialog = page.getByRole('dialog', { name: `Count the cash of shift #${id}` });
  await expect(dialog).toContainText('₦2,000.00');
  await dialog.getByTestId('count-amount').fill('abc');
  await dialog.getByTestId('count-confirm').click();
  await expect(dialog.getByTestId('count-error')).toHaveText('Enter an amount such as 5000 or 5000.50');
  await dialog.getByTestId('count-amount').fill('1950');
  await dialog.getByTestId('count-note').fill('counted next morning');
  await screenshot(page, info, '06-count-auto-closed');
  await dialog.getByTestId('count-confirm').click();
  await expect(page.getByTestId('count-done')).toHaveText(`Shift #${id} counted: short by ₦50.00.`);
  await expect(row).toContainText('₦1,950.00');
  await expect(row.getByTestId('count-shift')).toHaveCount(0);
});

test('an exchange takes one item back and sends several out', async ({ page }, info) => {
  await openApp(page, server, '/pos');
  await signIn(page);
  for (const [name, sku, price] of [
    ['Bulb', 'BULB-1', 400],
    ['Shade', 'SHADE-1', 900],
  ] as const) {
    const made = await rpc(page, 'CreateProductFull', [name, 'Home', price, '', '', [], [{ name: 'Standard', sku, price, cost_price: 100, quantity: 10, track_inventory: true, is_available: true }]]);
    expect(made.ok).toBe(true);
  }
  await page.reload();

  // One lamp for cash.
  await page.getByTestId('product-search').fill('LAMP-1');
  await page.getByTestId('product-search').press('Enter');
  await expect(page.getByTestId('cart-total')).toHaveText('₦1,500.00');
  await page.keyboard.press('F12');
  await page.getByRole('dialog', { name: 'Complete Sale' }).getByTestId('confirm-sale').click();
  await expect(page.getByTestId('receipt-frame')).toBeVisible();
  await page.getByRole('button', { name: 'Close', exact: true }).click();

  // The lamp comes back; two bulbs and a shade go out (1,700 against 1,500).
  await page.getByRole('link', { name: 'Sales History' }).click();
  await page.getByTestId('history-row').first().click();
  await page.getByTestId('exchange').click();
  const form = page.getByTestId('return-form');
  await form.getByRole('textbox', { name: 'Units of Desk Lamp coming back' }).fill('1');
  const sku = form.getByTestId('replacement-sku');
  for (const code of ['BULB-1', 'SHADE-1', 'bulb-1']) {
    await sku.fill(code);
    await sku.press('Enter');
  }
  await sku.fill('NOPE-9');
  await form.getByTestId('add-replacement').click();
  await expect(form.getByTestId('return-error')).toHaveText('No item has the SKU or name NOPE-9');
  await sku.fill('');
  await expect(form.getByTestId('replacement-line')).toHaveText(['2 × Bulb₦800.00×', '1 × Shade₦900.00×']);
  await expect(form.getByTestId('replacements-total')).toHaveText('Going out: ₦1,700.00');
  await form.getByTestId('reason').fill('wrong fitting');
  await screenshot(page, info, '07-exchange');
  await form.getByTestId('confirm-action').click();
  await expect(page.getByTestId('sale-note')).toHaveText('Exchanged: the customer pays ₦200.00.');

  // Stock moved both ways.
  const stock = async (sku: string) => {
    const rows = ((await rpc(page, 'GetTillCatalogue', [])).body as { variants: [number, number, string, string, number, number][] }).variants;
    return rows.find((v) => v[3] === sku)?.[5];
  };
  expect(await stock('BULB-1')).toBe(8);
  expect(await stock('SHADE-1')).toBe(9);
});
