// A busy shop's till: every field typed into at a scanner's pace keeps what was typed and
// leaves the cart alone, while a scan with no field selected still adds its item; cash
// tendered and the change due; walking the search results with the keys; a discount in
// percent; refunds and an exchange from the sales history; the shift report. Screenshots at
// the two till widths go with the results.
import { expect, test, type Page } from '@playwright/test';
import { addProduct, blurFocus, openApp, rpc, scan, screenshot, signIn, startServer, stopServer, typeFast, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

const WATER = { name: 'Bottled Water', category: 'Drinks', price: '250', sku: 'WAT-050', stock: '40' };
const TEE = { name: 'Cotton Tee', category: 'Clothing', price: '4000', sku: '5901234123457', stock: '5' };
const RICE = { name: 'Jollof Rice', category: 'Food', price: '1500', sku: 'RICE-001', stock: '10' };

const WIDTHS = [1366, 1024] as const;

/** Screenshots the page at both till widths, ending at the wider one. */
async function screenshots(page: Page, info: Parameters<typeof screenshot>[1], name: string) {
  for (const width of [...WIDTHS].reverse()) {
    await page.setViewportSize({ width, height: 768 });
    await screenshot(page, info, `${name}-${width}x768`);
  }
}

/** Every note the till shows, recorded as it appears (a note lasts a few seconds only). */
async function recordNotes(page: Page) {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { tillNotes: string[] }).tillNotes = seen;
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="till-note"]')?.textContent?.trim();
      if (text && !seen.includes(text)) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const notes = (page: Page) => page.evaluate(() => (window as unknown as { tillNotes: string[] }).tillNotes);

test('every field of the till keeps what is typed into it at a scanner\'s pace', async ({ page }, info) => {
  // One long walk through a whole shift, typed key by key: give it room on a slow machine.
  test.slow();
  await page.setViewportSize({ width: 1366, height: 768 });
  await openApp(page, server, '/inventory');
  await signIn(page);
  for (const p of [WATER, TEE, RICE]) await addProduct(page, p);
  await rpc(page, 'AddCustomer', 'Ngozi Okafor', '', '0803 555 0199', '', '', '');
  await page.getByRole('link', { name: 'Point of Sale' }).click();
  await expect(page.getByTestId('product-tile')).toHaveCount(3);
  await recordNotes(page);

  // The opening float.
  await page.getByTestId('open-shift').click();
  await expect(page.getByTestId('shift-amount')).toBeFocused();
  await typeFast(page, '20000');
  await expect(page.getByTestId('shift-float')).toHaveText('float ₦20,000.00');
  // The float is never cut, at either width.
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 768 });
    const fits = await page.getByTestId('shift-float').evaluate((el) => {
      const bar = el.closest('[data-testid="shift-bar"]')!.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return el.scrollWidth <= el.clientWidth && r.left >= bar.left && r.right <= bar.right;
    });
    expect(fits, `float at ${width} px`).toBe(true);
  }
  await page.setViewportSize({ width: 1366, height: 768 });

  // Scans with no field selected add their items.
  await blurFocus(page);
  await scan(page, WATER.sku);
  await scan(page, TEE.sku);
  await scan(page, WATER.sku);
  await expect(page.getByTestId('cart-line')).toHaveCount(2);
  await expect(page.getByRole('textbox', { name: `Quantity of ${WATER.name}` })).toHaveValue('2');

  // A line's quantity and price, and the discount as a percentage.
  const fields = [
    { box: page.getByRole('textbox', { name: `Quantity of ${WATER.name}` }), typed: '1000' },
    { box: page.getByRole('textbox', { name: `Price of ${TEE.name}` }), typed: '3500' },
  ];
  for (const f of fields) {
    await f.box.click();
    await f.box.press('ControlOrMeta+a');
    await typeFast(page, f.typed);
    await expect(f.box).toHaveValue(f.typed);
  }
  await expect(page.getByTestId('cart-line')).toHaveCount(2);
  await expect(page.getByTestId('cart-total')).toHaveText('₦253,500.00');
  await page.getByRole('textbox', { name: `Quantity of ${WATER.name}` }).fill('2');
  await page.getByTestId('discount-kind').getByText('%').click();
  await page.getByTestId('cart-discount').click();
  await typeFast(page, '12.5');
  await expect(page.getByTestId('cart-discount')).toHaveValue('12.5');
  // 12.5% of 4,000 is 500.
  await expect(page.getByTestId('discount-amount')).toHaveText('₦500.00');
  await expect(page.getByTestId('cart-total')).toHaveText('₦3,500.00');

  // The customer search.
  await page.getByTestId('attach-customer').click();
  const find = page.getByRole('textbox', { name: 'Find a customer' });
  await expect(find).toBeFocused();
  await typeFast(page, 'Ngozi', false);
  await expect(find).toHaveValue('Ngozi');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('cart-customer')).toContainText('Ngozi Okafor');
  await screenshots(page, info, 'till-cart');

  // The amount tendered: the change due shows before the sale is completed.
  await page.keyboard.press('F12');
  const dialog = page.getByRole('dialog', { name: 'Complete Sale' });
  await expect(dialog.getByTestId('quick-cash')).toHaveText(['Exact', '₦4,000.00', '₦5,000.00', '₦10,000.00']);
  await dialog.getByTestId('cash-tendered').click();
  await typeFast(page, '5000', false);
  await expect(dialog.getByTestId('cash-tendered')).toHaveValue('5000');
  await expect(dialog.getByTestId('change-due')).toHaveText('₦1,500.00');
  await screenshots(page, info, 'payment-change');
  await page.keyboard.press('Enter');
  const receipt = page.frameLocator('[data-testid="receipt-frame"]');
  await expect(receipt.locator('.row', { hasText: 'Amount Tendered:' })).toContainText('₦5,000');
  await expect(receipt.locator('.row', { hasText: 'Change Returned:' })).toContainText('₦1,500');
  // Day first, as a Nigerian shop writes dates.
  const today = await page.evaluate(() => {
    const d = new Date();
    return `${String(d.getDate()).padStart(2, '0')}/${String(d.getMonth() + 1).padStart(2, '0')}/${d.getFullYear()}`;
  });
  await expect(receipt.locator('.row', { hasText: 'Date:' })).toContainText(today);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('cart-line')).toHaveCount(0);
  await expect.poll(() => notes(page)).toContain('✓ Sale Complete · Cash · change ₦1,500.00');

  // Returns from the history: a refund of one unit in the sale's own tender, then an exchange.
  await page.getByRole('link', { name: 'Sales History' }).click();
  await page.getByTestId('history-row').first().click();
  const drawer = page.getByTestId('sale-detail');
  await drawer.getByTestId('return-items').click();
  await drawer.getByRole('textbox', { name: `Units of ${TEE.name} coming back` }).fill('1');
  // 3,500 of the 4,000 was paid: the tee is credited at 3,062.50.
  await expect(drawer.getByTestId('refund-hand-back')).toHaveText('Hand back ₦3,062.50 (cash)');
  await drawer.getByTestId('confirm-action').click();
  const slip = page.frameLocator('[data-testid="receipt-frame"]');
  await expect(slip.getByText('REFUND SLIP')).toBeVisible();
  await expect(slip.locator('.row', { hasText: 'handed back (cash):' })).toContainText(/₦3,06[23]/);
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page.getByTestId('receipt-frame')).toHaveCount(0);

  await drawer.getByTestId('exchange').click();
  await drawer.getByRole('textbox', { name: `Units of ${WATER.name} coming back` }).fill('1');
  const replacement = drawer.getByTestId('replacement-sku');
  await replacement.click();
  await typeFast(page, RICE.sku);
  await expect(replacement).toHaveValue('');
  await expect(drawer.getByTestId('replacement-line')).toHaveText([/1 × Jollof Rice/]);
  await expect(page.getByTestId('history-search')).toHaveValue('');
  // Found by name too.
  await typeFast(page, 'bottled', false);
  await expect(drawer.getByTestId('replacement-option')).toHaveText([/Bottled Water/]);
  await page.keyboard.press('Enter');
  await expect(drawer.getByTestId('replacement-line')).toHaveCount(2);
  // The water back is credited at 218.75; 1,750 goes out.
  await expect(drawer.getByTestId('exchange-difference')).toHaveText('The customer pays ₦1,531.25');
  await drawer.getByTestId('confirm-action').click();
  await expect(drawer.getByTestId('sale-note')).toHaveText('Exchanged: the customer pays ₦1,531.25.');
  await page.keyboard.press('Escape');

  // The counted cash and the notes at the close.
  await page.getByRole('link', { name: 'Point of Sale' }).click();
  await page.getByTestId('close-shift').click();
  await expect(page.getByTestId('shift-amount')).toBeFocused();
  await typeFast(page, '21000', false);
  await page.getByTestId('shift-notes').click();
  const said = 'Fast notes, typed at once';
  await typeFast(page, said, false);
  await expect(page.getByTestId('shift-amount')).toHaveValue('21000');
  await expect(page.getByTestId('shift-notes')).toHaveValue(said);
  await page.getByTestId('shift-confirm').click();
  await expect(page.getByTestId('z-report')).toContainText(`Notes: ${said}`);
  // The tee's refund was taken in the shift; the exchange's credit went to its replacements.
  await expect(page.getByTestId('z-line').filter({ hasText: 'Refunds' })).toHaveText(/^Refunds \(already off the tenders above\)₦3,062\.50$/);
  await screenshots(page, info, 'shift-report');

  // Not one of the fields' keys was taken for a scan.
  expect((await notes(page)).filter((n) => n.startsWith('No item'))).toEqual([]);
});

test('search results are walked with the arrow keys, and an empty sale tab can be closed', async ({ page }) => {
  await openApp(page, server, '/pos');
  await signIn(page);
  const search = page.getByTestId('product-search');
  await search.click();
  // "o" matches all three; the grid lists them in its own order.
  await search.fill('o');
  const titles = await page.getByTestId('product-tile').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label') ?? ''));
  expect(titles).toHaveLength(3);
  await search.press('ArrowDown');
  await search.press('ArrowRight');
  await expect(page.locator('[data-testid="product-tile"][data-active]')).toHaveAttribute('aria-label', titles[1]!);
  await search.press('Enter');
  await expect(page.getByTestId('cart-line')).toHaveText([new RegExp(titles[1]!.split(' ')[0]!)]);
  await expect(search).toHaveValue('');

  // Sale 1 has a line and no close button; Sale 2, empty, closes.
  await page.keyboard.press('F4');
  const tabs = page.getByTestId('cart-tab');
  await expect(tabs).toHaveCount(2);
  await expect(tabs.first().getByTestId('close-cart-tab')).toHaveCount(0);
  await tabs.nth(1).getByTestId('close-cart-tab').click();
  await expect(tabs).toHaveCount(1);
  await expect(page.getByTestId('cart-line')).toHaveCount(1);
});
