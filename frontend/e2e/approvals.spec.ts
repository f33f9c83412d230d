// A cashier at a busy till: a manager's PIN approves a price cut, a discount and a void
// without the cashier signing out, and the carts left open survive a reload and a sign-out.
import { expect, test, type Page } from '@playwright/test';
import { addProduct, openApp, rpc, scan, screenshot, signIn, startServer, stopServer, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

const BOLA = { username: 'Bola', pin: '2468' };

/** Scans with no field focused, as a scanner at a till nobody is typing into. */
async function scanFree(page: Page, code: string) {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await scan(page, code);
}

async function signOutKeepingNothing(page: Page) {
  await page.getByTestId('sign-out').click();
  await expect(page.getByTestId('profile').first()).toBeVisible();
}

test('a manager approves at the till, and open carts survive a reload and a sign-out', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/inventory');
  await signIn(page);
  await addProduct(page, { name: 'Kettle', category: 'Home', price: '9500', sku: 'KET-1', stock: '20' });
  await addProduct(page, { name: 'Mug', category: 'Home', price: '800', sku: 'MUG-1', stock: '20' });
  const role = await rpc<{ id: number }>(page, 'CreateRole', 'Till Staff', ['pos:read', 'pos:write', 'customers:read']);
  await rpc(page, 'CreateUser', BOLA.username, BOLA.pin, role.id, 1);
  await signOutKeepingNothing(page);

  // The cashier cuts a price: the sale waits for a manager's PIN, a wrong one is refused.
  await signIn(page, BOLA);
  await expect(page.getByTestId('product-tile').first()).toBeVisible();
  await scanFree(page, 'KET-1');
  await page.getByLabel('Price of Kettle').fill('9000');
  await expect(page.getByTestId('cart-total')).toHaveText('₦9,000.00');
  await page.keyboard.press('F12');
  await page.getByRole('dialog', { name: 'Complete Sale' }).getByTestId('confirm-sale').click();
  const approve = page.getByRole('dialog', { name: 'Approve the price' });
  await expect(approve).toContainText('line 1: 9000.00 instead of 9500.00');
  await approve.getByTestId('approval-pin').fill('0000');
  await approve.getByTestId('approval-confirm').click();
  await expect(approve).toContainText('that PIN does not belong to anyone who can approve this');
  await screenshot(page, info, '01-price-approval');
  await approve.getByTestId('approval-pin').fill('1234');
  await approve.getByTestId('approval-confirm').click();
  await expect(page.getByTestId('receipt-frame')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('cart-line')).toHaveCount(0);

  // A discount: cancelling leaves the cart as it was; approving sells it.
  await scanFree(page, 'MUG-1');
  await page.getByTestId('cart-discount').fill('100');
  await page.keyboard.press('F12');
  await page.getByRole('dialog', { name: 'Complete Sale' }).getByTestId('confirm-sale').click();
  const discount = page.getByRole('dialog', { name: 'Approve the discount' });
  await discount.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByRole('dialog', { name: 'Complete Sale' })).toContainText("giving a discount needs the 'sales:discount' permission or a manager's approval");
  await expect(page.getByTestId('cart-line')).toHaveCount(1);
  await page.getByRole('dialog', { name: 'Complete Sale' }).getByTestId('confirm-sale').click();
  await discount.getByTestId('approval-pin').fill('1234');
  await discount.getByTestId('approval-confirm').click();
  await expect(page.getByTestId('receipt-frame')).toBeVisible();
  await page.keyboard.press('Escape');
  const logs = await rpc<{ msg: string; fields: Record<string, string> }[]>(page, 'GetAppLogs', 200);
  const approvals = logs.filter((l) => l.msg === 'approved at the till');
  expect(approvals.map((l) => l.fields.what).sort()).toEqual(['discount 100.00', 'price line 1: 9000.00 instead of 9500.00']);
  expect(approvals.every((l) => l.fields.approver === 'Admin')).toBe(true);

  // A void from the history, approved the same way.
  await page.getByRole('link', { name: 'Sales History' }).click();
  await page.getByTestId('history-row').first().click();
  await page.getByTestId('void-sale').click();
  await page.getByTestId('reason').fill('rung twice');
  await page.getByTestId('confirm-action').click();
  const voiding = page.getByRole('dialog', { name: 'Approve the void' });
  await voiding.getByTestId('approval-pin').fill('1234');
  await voiding.getByTestId('approval-confirm').click();
  await expect(page.getByTestId('sale-note')).toHaveText('The sale was voided.');
  await page.keyboard.press('Escape');

  // Two carts, a reload: both come back.
  await page.getByRole('link', { name: /Point of Sale|Register/ }).click();
  await scanFree(page, 'KET-1');
  await page.keyboard.press('F4');
  await scanFree(page, 'MUG-1');
  await scanFree(page, 'MUG-1');
  await expect(page.getByTestId('cart-tab')).toHaveCount(2);
  await page.reload();
  await expect(page.getByTestId('till-note')).toHaveText('Your 2 open carts are back');
  await expect(page.getByTestId('cart-tab')).toHaveText(['Sale 1 (1)', 'Sale 2 (2)']);

  // Signing out asks; kept carts come back at the next sign-in.
  await page.getByTestId('sign-out').click();
  await expect(page.getByRole('dialog', { name: 'Open carts' })).toContainText('You have 2 open carts with items.');
  await screenshot(page, info, '02-sign-out-with-carts');
  await page.getByTestId('sign-out-keep').click();
  await signIn(page, BOLA);
  await expect(page.getByTestId('cart-tab')).toHaveText(['Sale 1 (1)', 'Sale 2 (2)']);

  // Or they go on hold for whoever serves next.
  await page.getByTestId('sign-out').click();
  await page.getByTestId('sign-out-hold').click();
  await signIn(page);
  await page.getByRole('link', { name: /Point of Sale|Register/ }).click();
  await expect(page.getByRole('button', { name: /Held \(2\)/ })).toBeVisible();
  await expect(page.getByTestId('cart-line')).toHaveCount(0);

  expect(pageErrors).toEqual([]);
});

// The issue of a shared drawer: a manager hands money back from it during the cashier's
// shift; the cashier's close counts that refund, so only what is really missing shows.
test("a manager's cash refund inside the cashier's shift is counted in the cashier's drawer", async ({ page }, info) => {
  const FLOAT = 10_000;
  const KETTLE = 9_500;
  const COUNTED = 9_500; // the drawer is 500 short of float + sale - refund
  const naira = (n: number) => `₦${n.toLocaleString('en-NG', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

  await openApp(page, server, '/pos');
  await signIn(page, BOLA);
  await page.getByTestId('open-shift').click();
  await page.getByTestId('shift-amount').fill(String(FLOAT));
  await page.getByTestId('shift-confirm').click();
  await expect(page.getByTestId('shift-status')).toContainText('open');
  await scanFree(page, 'KET-1');
  await page.keyboard.press('F12');
  await page.getByRole('dialog', { name: 'Complete Sale' }).getByTestId('confirm-sale').click();
  await expect(page.getByTestId('receipt-frame')).toBeVisible();
  await page.keyboard.press('Escape');
  await signOutKeepingNothing(page);

  // The manager refunds the sale in cash from the same till.
  await signIn(page);
  await page.getByRole('link', { name: 'Sales History' }).click();
  await page.getByTestId('history-row').first().click();
  await page.getByTestId('refund-all').click();
  await expect(page.getByTestId('refund-hand-back')).toHaveText(`Hand back ${naira(KETTLE)} (cash)`);
  await page.getByTestId('reason').fill('faulty');
  await page.getByTestId('confirm-action').click();
  const slip = page.frameLocator('[data-testid="receipt-frame"]');
  await expect(slip.locator('.row', { hasText: 'handed back (cash):' })).toContainText(naira(KETTLE).replace('.00', ''));
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page.getByTestId('sale-note')).toHaveText('The sale was refunded.');
  await page.keyboard.press('Escape');
  await signOutKeepingNothing(page);

  // The cashier closes: expected cash is float + the sale - the manager's refund.
  await signIn(page, BOLA);
  await page.getByRole('link', { name: 'Point of Sale' }).click();
  await page.getByTestId('close-shift').click();
  await page.getByTestId('shift-amount').fill(String(COUNTED));
  await page.getByTestId('shift-confirm').click();
  const report = page.getByTestId('z-report');
  const line = (label: string) => report.getByTestId('z-line').filter({ hasText: label });
  // The cash line is net of the money handed back; the refund is named beside it.
  await expect(line('Cash sales')).toContainText(naira(0));
  await expect(line('Refunds')).toContainText(naira(KETTLE));
  await expect(line('Expected cash in drawer')).toContainText(naira(FLOAT));
  await expect(report.getByTestId('z-verdict')).toHaveText(`Short by ${naira(FLOAT - COUNTED)}`);
  await screenshot(page, info, '03-shift-report-with-managers-refund');
  await page.getByTestId('z-report-done').click();

  // The day close carries the true shortage, not the refund.
  await signOutKeepingNothing(page);
  await signIn(page);
  await page.getByRole('link', { name: 'Reports & Analytics' }).click();
  const figure = (label: string) => page.getByTestId('day-close-figure').filter({ hasText: label });
  await expect(figure('Refunds')).toContainText(naira(KETTLE));
  await expect(figure('Cash over / short')).toContainText(`-${naira(FLOAT - COUNTED)}`);
  await expect(page.getByTestId('day-close-shift')).toHaveCount(1);
  await screenshot(page, info, '04-day-close');
});
