// The shop floor's own network: a shopper builds a basket on the phone checkout page, it
// arrives at the till as a held cart at catalogue prices, and the customer display follows
// the till's cart. The phone link's QR code is drawn by the page and decodes to the link.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

interface Links {
  phone: string;
  local_display: string;
  wireless_display: string;
}

test('a phone basket reaches the till at catalogue prices and the display follows the cart', async ({ page, browser }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  // No page of this flow reaches outside this computer (the QR code is drawn locally).
  const outside: string[] = [];
  const watchOutside = (url: string) => {
    const host = new URL(url).hostname;
    if (!['127.0.0.1', 'localhost'].includes(host) && !url.startsWith('data:') && !url.startsWith('blob:')) outside.push(url);
  };
  page.on('request', (r) => watchOutside(r.url()));

  await openApp(page, server, '/inventory');
  await signIn(page);
  await addProduct(page, { name: 'Soap', category: 'Home', price: '450', sku: 'SOAP-1', stock: '20' });
  await addProduct(page, { name: 'Rice 5kg', category: 'Food', price: '7200', sku: 'RICE-5', stock: '5' });

  // The self-checkout portal: the phone link and its QR code, drawn by the page.
  await page.getByRole('link', { name: 'Self-Checkout Portal' }).click();
  await expect(page.getByTestId('phone-link')).toHaveText(/^https:\/\/127\.0\.0\.1:\d+\?t=[0-9a-f]{48}$/);
  const phoneLink = (await page.getByTestId('phone-link').textContent())!.trim();
  const qr = page.getByTestId('phone-qr');
  await expect(qr).toBeVisible();
  const dataUrl = (await qr.getAttribute('src'))!;
  expect(dataUrl.startsWith('data:image/png;base64,')).toBe(true);
  const png = join(tmpdir(), `zentrel-phone-qr-${process.pid}.png`);
  writeFileSync(png, Buffer.from(dataUrl.split(',')[1]!, 'base64'));
  expect(execFileSync('zbarimg', ['--quiet', '--raw', png], { encoding: 'utf8' }).trim()).toBe(phoneLink);
  await expect(page.getByTestId('socket-status')).toBeVisible();
  await screenshot(page, info, '01-checkout-portal');

  // The customer display in a page of its own, opened from the till's local display link.
  const links = await rpc<Links>(page, 'GetCustomerDisplayLinks');
  expect(links.local_display).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/display\?t=[0-9a-f]{48}$/);
  const display = await page.context().newPage();
  display.on('request', (r) => watchOutside(r.url()));
  await display.goto(links.local_display);
  await expect(display.getByText('Welcome to Our Store')).toBeVisible();

  // The shopper's phone: its own browser, a phone-sized screen, the self-signed certificate.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, ignoreHTTPSErrors: true });
  const shopper = await phone.newPage();
  shopper.on('request', (r) => watchOutside(r.url()));
  await shopper.goto(phoneLink);
  // The token moved into the cookie: the page's own calls carry none.
  const cookies = await phone.cookies();
  const edgeCookie = cookies.find((c) => c.name === 'zentrel_edge')!;
  expect(edgeCookie.httpOnly).toBe(true);
  expect(edgeCookie.secure).toBe(true);
  expect(edgeCookie.sameSite).toBe('Strict');

  const soap = shopper.locator('.product').filter({ hasText: 'Soap' });
  await soap.getByRole('button', { name: 'Add one' }).tap();
  await soap.getByRole('button', { name: 'Add one' }).tap();
  await shopper.locator('.product').filter({ hasText: 'Rice 5kg' }).getByRole('button', { name: 'Add one' }).tap();
  await expect(shopper.locator('#send')).toHaveText('Send to Counter → (3 items)');
  await shopper.getByLabel('Name').fill('  <b>Ada</b>  ');
  await shopper.getByRole('button', { name: 'Transfer' }).tap();
  // A basket whose prices were changed on the way: the counter charges the catalogue's.
  await shopper.route('**/api/checkout', async (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}') as { items: { price: number }[] };
    for (const item of body.items) item.price = 1;
    await route.continue({ postData: JSON.stringify(body) });
  });
  await screenshot(shopper, info, '02-phone-basket');
  await shopper.locator('#send').tap();
  await expect(shopper.getByText('Order sent to cashier counter!')).toBeVisible();
  await expect(shopper.locator('#send')).toHaveText('Sent Successfully!');

  // At the till: the basket waits as a held cart, the shopper's name shown as text.
  await page.getByRole('link', { name: 'Point of Sale' }).click();
  await expect(page.getByTestId('customer-display-panel')).toBeVisible();
  await expect(page.getByTestId('wireless-display-link')).toHaveValue(links.wireless_display);
  await page.keyboard.press('F9');
  const held = page.getByTestId('held-cart').filter({ hasText: 'Self-Checkout' });
  await expect(held).toHaveCount(1);
  await expect(held).toContainText('📱 Self-Checkout — <b>Ada</b>');
  await expect(held).toContainText('8,100');
  await screenshot(page, info, '03-held-phone-basket');
  await held.getByRole('button', { name: 'Recall' }).click();
  await expect(page.getByTestId('cart-line')).toHaveCount(2);

  // The display follows the till's cart.
  await expect(display.locator('#items')).toContainText('Soap');
  await expect(display.locator('#items')).toContainText('Rice 5kg');
  await expect(display.locator('#count')).toHaveText('3 items');
  await expect(display.locator('#total')).toContainText('8,100');
  await screenshot(display, info, '04-display-follows-cart');

  // Kiosk mode puts the self-checkout code on the display.
  await page.getByTestId('customer-display-panel').getByText('Kiosk').click();
  await expect(display.getByText('Self-Checkout Kiosk')).toBeVisible();
  await screenshot(display, info, '05-display-kiosk');
  await page.getByTestId('customer-display-panel').getByText('Cart').click();
  await expect(display.locator('#count')).toHaveText('3 items');

  // The preview screen shows the same page.
  await page.getByRole('link', { name: 'Customer display preview' }).click();
  const preview = page.frameLocator('[data-testid="display-preview"]');
  await expect(preview.locator('#count')).toHaveText('3 items');
  await screenshot(page, info, '06-display-preview');

  await phone.close();

  expect(outside).toEqual([]);
  expect(pageErrors).toEqual([]);
});
