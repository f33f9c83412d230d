// A new shop's first sales, through the screens as a cashier uses them: products are added
// on the inventory screen, then sold at the till with the mouse, the keyboard and a
// barcode scanner, held and recalled, and paid in cash.
import { expect, test, type Page } from '@playwright/test';
import { blurFocus, openApp, rpc, scan, screenshot, signIn, startServer, stopServer, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

interface NewProduct {
  name: string;
  category: string;
  price: string;
  sku: string;
  stock: string;
}

const PRODUCTS: NewProduct[] = [
  { name: 'Bottled Water', category: 'Drinks', price: '250', sku: 'WAT-050', stock: '40' },
  { name: 'Jollof Rice <b>Special</b>', category: 'Food', price: '1500', sku: 'RICE-001', stock: '10' },
  { name: 'Cotton Tee', category: 'Clothing', price: '4000', sku: '5901234123457', stock: '3' },
];

async function addProduct(page: Page, p: NewProduct) {
  await page.getByTestId('add-product').click();
  const drawer = page.getByRole('dialog');
  await drawer.getByTestId('product-name').fill(p.name);
  await drawer.getByTestId('product-category').fill(p.category);
  await drawer.getByTestId('product-price').fill(p.price);
  await drawer.getByTestId('variant-sku').fill(p.sku);
  await drawer.getByTestId('variant-price').fill(p.price);
  await drawer.getByTestId('variant-quantity').fill(p.stock);
  await drawer.getByTestId('save-product').click();
  await expect(drawer).toBeHidden();
  await expect(page.getByTestId('product-row').filter({ hasText: p.name })).toBeVisible();
}

test('add products, then sell them at the till for cash', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  const refused: string[] = [];
  page.on('console', (m) => {
    if (/content security policy/i.test(m.text())) refused.push(m.text());
  });

  await openApp(page, server, '/inventory');
  await signIn(page);
  await expect(page.getByRole('tab', { name: 'Products' })).toBeVisible();
  for (const p of PRODUCTS) await addProduct(page, p);
  // A name from outside is shown as text, never as markup.
  await expect(page.getByTestId('product-row').filter({ hasText: 'Jollof Rice <b>Special</b>' })).toBeVisible();
  await screenshot(page, info, '01-inventory');

  await page.getByRole('link', { name: 'Point of Sale' }).click();
  await expect(page.getByTestId('product-tile')).toHaveCount(3);
  await expect(page.getByTestId('cart-tab').first()).toHaveText('Sale 1');

  // Search narrows the grid; a click adds the item.
  await page.getByTestId('product-search').fill('water');
  await expect(page.getByTestId('product-tile')).toHaveCount(1);
  await page.getByTestId('product-tile').click();
  await page.getByTestId('product-search').fill('');

  // A scanner types fast and presses Enter; with no box selected, the item is added.
  await blurFocus(page);
  await scan(page, '5901234123457');
  await expect(page.getByTestId('cart-line')).toHaveCount(2);
  await expect(page.getByTestId('cart-line').filter({ hasText: 'Cotton Tee' })).toBeVisible();
  await screenshot(page, info, '02-till-cart');

  // Hold the cart (F8) and recall it (F9).
  await page.keyboard.press('F8');
  await expect(page.getByTestId('cart-line')).toHaveCount(0);
  await page.keyboard.press('F9');
  const held = page.getByTestId('held-cart');
  await expect(held).toHaveCount(1);
  await held.getByRole('button', { name: 'Recall' }).click();
  await expect(page.getByTestId('cart-line')).toHaveCount(2);
  await expect(page.getByTestId('cart-total')).toHaveText('₦4,250.00');

  // Split needs the amounts to cover the total.
  await page.keyboard.press('F12');
  const dialog = page.getByRole('dialog', { name: 'Complete Sale' });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByTestId('tender-account')).toBeDisabled();
  await expect(dialog.getByText('Reg Only')).toBeVisible();
  await dialog.getByTestId('tender-split').click();
  await dialog.getByTestId('split-cash').fill('2000');
  await dialog.getByTestId('split-card').fill('2000');
  await expect(dialog.getByTestId('split-remainder')).toHaveText('Remaining: ₦250.00');
  await expect(dialog.getByTestId('confirm-sale')).toBeDisabled();
  await dialog.getByTestId('split-transfer').fill('250');
  await expect(dialog.getByTestId('confirm-sale')).toBeEnabled();
  await screenshot(page, info, '03-payment-split');

  // Paid in cash.
  await dialog.getByTestId('tender-cash').click();
  await screenshot(page, info, '04-payment-cash');
  // The note shows for a few seconds only; record every note the page shows, so that a slow
  // machine cannot let it come and go between two looks.
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { tillNotes: string[] }).tillNotes = seen;
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="till-note"]')?.textContent?.trim();
      if (text && !seen.includes(text)) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await dialog.getByTestId('confirm-sale').click();
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { tillNotes: string[] }).tillNotes))
    .toContain('✓ Sale Complete · Cash');
  const receipt = page.frameLocator('[data-testid="receipt-frame"]');
  // The receipt is numbered after the stored sale.
  await expect(receipt.getByText(/^\* INV-[0-9a-f]{8} \*$/)).toBeVisible();
  await expect(receipt.getByText('*** THANK YOU FOR YOUR PATRONAGE ***')).toBeVisible();
  await expect(receipt.getByText('Walk-in Customer')).toBeVisible();
  await screenshot(page, info, '05-receipt');
  // Without a printer the receipt can be kept as a picture.
  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Save image' }).click();
  const image = await download;
  expect(image.suggestedFilename()).toMatch(/^Receipt_INV-[0-9a-f]{8}\.png$/);
  await image.saveAs(info.outputPath('05-receipt-image.png'));
  await expect(page.getByText(/^No printer detected\. Downloaded receipt image #INV-[0-9a-f]{8}$/)).toBeVisible();
  await page.getByRole('button', { name: 'Close' }).click();
  await expect(page.getByTestId('cart-line')).toHaveCount(0);

  // Stock came off.
  await page.getByRole('link', { name: 'Inventory Management' }).click();
  await expect(page.getByTestId('product-row').filter({ hasText: 'Cotton Tee' })).toContainText('2');
  await expect(page.getByTestId('product-row').filter({ hasText: 'Bottled Water' })).toContainText('39');

  expect(pageErrors).toEqual([]);
  // Everything the till loads, receipt included, is within the page's security policy.
  expect(refused).toEqual([]);
});

test('a sale the back end refuses leaves the cart as it was and shows why', async ({ page }, info) => {
  await openApp(page, server, '/pos');
  await signIn(page);
  await page.getByRole('button', { name: /Cotton Tee/ }).click();
  const qty = page.getByRole('textbox', { name: 'Quantity of Cotton Tee' });
  await qty.fill('5');
  await page.getByTestId('pay-now').click();
  const dialog = page.getByRole('dialog', { name: 'Complete Sale' });
  await dialog.getByTestId('confirm-sale').click();
  await expect(dialog.getByTestId('payment-error')).toContainText('insufficient stock for Cotton Tee (requested 5, available 2)');
  await screenshot(page, info, '06-refused-sale');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByTestId('cart-line')).toHaveCount(1);
  await expect(qty).toHaveValue('5');
  // An open cart is kept for the next sign-in; this one is cleared so the next test starts empty.
  await page.getByRole('button', { name: 'Clear' }).click();
  await expect.poll(() => rpc(page, 'GetOpenCarts')).toBe('[]');
});

test('goods received and a stock count change stock and show in the audit log', async ({ page }, info) => {
  await openApp(page, server, '/inventory');
  await signIn(page);
  const water = page.getByTestId('product-row').filter({ hasText: 'Bottled Water' });
  await expect(water).toContainText('39');

  await page.getByRole('tab', { name: 'Receive delivery' }).click();
  await page.getByRole('textbox', { name: 'Item received' }).fill('WAT-050');
  await page.getByRole('option', { name: /Bottled Water/ }).click();
  await page.getByRole('textbox', { name: 'Units' }).fill('12');
  await page.getByRole('textbox', { name: 'Reference', exact: true }).fill('PO-17');
  await page.getByRole('button', { name: 'Receive delivery' }).click();
  await expect(page.getByText('Delivery PO-17 received')).toBeVisible();
  await expect(page.getByText('1 lines, 12 units added to stock.')).toBeVisible();
  await screenshot(page, info, '07-delivery');

  await page.getByRole('tab', { name: 'Stock count' }).click();
  await page.getByRole('textbox', { name: 'Item counted' }).fill('Bottled');
  await page.getByRole('option', { name: /Bottled Water/ }).click();
  await expect(page.getByText('On hand: 51')).toBeVisible();
  await page.getByRole('textbox', { name: 'Counted', exact: true }).fill('48');
  await page.getByRole('button', { name: 'Commit count' }).click();
  // A count that differs needs a reason.
  await expect(page.getByText('A reason is needed when the count differs')).toBeVisible();
  await page.getByRole('textbox', { name: 'Reason', exact: true }).fill('3 bottles broken');
  await page.getByRole('button', { name: 'Commit count' }).click();
  await expect(page.getByText('Count saved for Bottled Water: 48 on hand.')).toBeVisible();

  await page.getByRole('tab', { name: 'Audit log' }).click();
  const rows = page.getByTestId('audit-row');
  await expect(rows).toHaveCount(2);
  await expect(rows.first()).toContainText('3 bottles broken');
  await expect(rows.first()).toContainText('-3');
  await expect(rows.nth(1)).toContainText('Received (PO-17)');
  await screenshot(page, info, '08-audit-log');

  await page.getByRole('tab', { name: 'Products' }).click();
  await expect(water).toContainText('48');
});

test('a cashier sells with the scanner and the keyboard alone', async ({ page }, info) => {
  await openApp(page, server, '/pos');
  await signIn(page);
  await expect(page.getByTestId('product-tile').first()).toBeVisible();

  // Two scans, F12, Enter at once (before the dialog has finished opening): cash is the
  // tender the dialog opens on. A few times over, since the dialog opens at its own pace.
  for (let round = 0; round < 3; round++) {
    await scan(page, 'WAT-050');
    await scan(page, 'WAT-050');
    await expect(page.getByTestId('cart-total')).toHaveText('₦500.00');
    await page.keyboard.press('F12');
    await page.keyboard.press('Enter');
    await expect(page.getByTestId('receipt-frame')).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('receipt-frame')).toHaveCount(0);
    await expect(page.getByTestId('cart-line')).toHaveCount(0);
  }
  const dialog = page.getByRole('dialog', { name: 'Complete Sale' });

  // Split with keys: 5 picks it and puts the cursor in the cash box.
  for (let i = 0; i < 4; i++) await scan(page, 'WAT-050');
  await expect(page.getByTestId('cart-total')).toHaveText('₦1,000.00');
  await page.keyboard.press('F12');
  await page.keyboard.press('5');
  await expect(dialog.getByTestId('split-cash')).toBeFocused();
  await expect(page.getByTestId('product-search')).toHaveValue('');
  await page.keyboard.type('600');
  await page.keyboard.press('Tab');
  await page.keyboard.type('300');
  // 900 of 1,000 does not complete the sale.
  await page.keyboard.press('Enter');
  await expect(dialog.getByTestId('split-remainder')).toHaveText('Remaining: ₦100.00');
  await expect(dialog.getByTestId('confirm-sale')).toBeDisabled();
  await expect(page.getByTestId('cart-line')).toHaveCount(1);
  await dialog.getByTestId('split-card').fill('400');
  await screenshot(page, info, '09-keyboard-split');
  await page.keyboard.press('Enter');
  const receipt = page.frameLocator('[data-testid="receipt-frame"]');
  await expect(receipt.getByText('cash:')).toBeVisible();
  await expect(receipt.getByText('card:')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('cart-line')).toHaveCount(0);
});
