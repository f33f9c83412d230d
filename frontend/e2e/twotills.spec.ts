// Two tills of one shop against the real zentrel-cloud: the second signs in to the shop the
// first set up, and a sale rung up on the first appears in the second's sales history within
// seconds, without anyone pressing anything there.
import { expect, test, type Page } from '@playwright/test';
import { openApp, rpc, screenshot, startCloud, startServer, stopServer, type Server } from './server';

let cloud = '';
let first: Server;
let second: Server;

test.beforeAll(async () => {
  cloud = await startCloud();
  first = await startServer({ cloudUrl: cloud, name: 'till-1' });
  second = await startServer({ cloudUrl: cloud, name: 'till-2' });
});

test.afterAll(async () => {
  await stopServer();
});

const EMAIL = 'owner@twotills.example.com';
const PASSWORD = 'a long password';
const PIN = '4321';
const LOGO = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

async function verificationCode(email: string): Promise<string> {
  const res = await fetch(`${cloud}/__test/verification-code?email=${encodeURIComponent(email)}`);
  expect(res.status).toBe(200);
  return ((await res.json()) as { code: string }).code;
}

/** The administrator PIN step, when set-up asks for it, then the signed-in shell. */
async function finishSetUp(page: Page) {
  const pin = page.getByLabel('Administrator PIN');
  const shell = page.getByRole('navigation', { name: 'Main' });
  await expect(pin.or(shell).first()).toBeVisible({ timeout: 20_000 });
  if (await pin.isVisible()) {
    await pin.fill(PIN);
    await page.getByLabel('PIN again').fill(PIN);
    await page.getByRole('button', { name: 'Finish set-up' }).click();
  }
  await expect(shell).toBeVisible({ timeout: 20_000 });
}

test('a sale on one till shows in the other till\'s history within seconds', async ({ browser }, info) => {
  test.setTimeout(180_000);
  const one = await (await browser.newContext()).newPage();
  const two = await (await browser.newContext()).newPage();

  await test.step('the first till signs the shop up and sets up its branch', async () => {
    await openApp(one, first, '/pos');
    await one.getByLabel('Company name').fill('Twin Stores');
    await one.getByLabel('Email').fill(EMAIL);
    await one.getByLabel('Password').fill(PASSWORD);
    await one.locator('input[type="file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: LOGO });
    await one.getByRole('button', { name: 'Create account' }).click();
    await expect(one.getByText(`We sent a code to ${EMAIL}`)).toBeVisible();
    await one.getByLabel('Verification code').fill(await verificationCode(EMAIL));
    await one.getByRole('button', { name: 'Verify', exact: true }).click();
    await one.getByLabel('Branch name').fill('Ikeja');
    await one.getByRole('button', { name: 'Use this branch' }).click();
    await finishSetUp(one);
  });

  await test.step('the second till signs in to the same shop and branch', async () => {
    await openApp(two, second, '/pos');
    await two.getByText('Sign in', { exact: true }).click();
    await two.getByLabel('Email').fill(EMAIL);
    await two.getByLabel('Password').fill(PASSWORD);
    await two.getByRole('button', { name: 'Sign in' }).last().click();
    await two.getByLabel('Ikeja').check();
    await two.getByRole('button', { name: 'Use this branch' }).click();
    await finishSetUp(two);
    await screenshot(two, info, 'twotills-01-second-till');
  });

  let saleID = '';
  await test.step('the first till sells', async () => {
    // The product and the float through the page's own calls; the sale as the till makes it.
    await rpc(one, 'CreateProductFull', 'Bottled Water', 'Drinks', 250, '', '', [], [
      { name: 'Standard', sku: 'WAT-050', price: 250, cost_price: 100, quantity: 40, track_inventory: true, is_available: true },
    ]);
    const products = await rpc<{ name: string; variants: { id: number; product_id: number }[] }[]>(one, 'GetProducts');
    const v = products.find((p) => p.name === 'Bottled Water')!.variants[0]!;
    saleID = await rpc<string>(one, 'CompleteSale', null, 0, [{ product_id: v.product_id, variant_id: v.id, quantity: 2, price: 250 }], 0, 'cash');
    expect(saleID).not.toBe('');
  });

  await test.step('the second till\'s history shows it without a reload', async () => {
    await two.getByRole('link', { name: 'Sales History' }).click();
    const receipt = `INV-${saleID.slice(0, 8)}`;
    await expect(two.getByText(receipt, { exact: false }).first()).toBeVisible({ timeout: 30_000 });
    await screenshot(two, info, 'twotills-02-history');
  });
});
