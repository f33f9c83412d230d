// Two tills of one shop against the real zentrel-cloud: the second signs in to the shop the
// first set up, and a sale rung up on the first appears in the second's sales history within
// seconds, without anyone pressing anything there.
import { expect, test } from '@playwright/test';
import { finishSetUp, openApp, rpc, screenshot, signUpShop, startCloud, startServer, stopServer, type Server } from './server';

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

test('a sale on one till shows in the other till\'s history within seconds', async ({ browser }, info) => {
  test.setTimeout(180_000);
  const one = await (await browser.newContext()).newPage();
  const two = await (await browser.newContext()).newPage();

  await test.step('the first till signs the shop up and sets up its branch', async () => {
    await openApp(one, first, '/pos');
    await signUpShop(one, cloud, { company: 'Twin Stores', email: EMAIL, password: PASSWORD, branch: 'Ikeja', pin: PIN });
  });

  await test.step('the second till signs in to the same shop and branch', async () => {
    await openApp(two, second, '/pos');
    await two.getByText('Sign in', { exact: true }).click();
    await two.getByLabel('Email').fill(EMAIL);
    await two.getByLabel('Password').fill(PASSWORD);
    await two.getByRole('button', { name: 'Sign in' }).last().click();
    await two.getByLabel('Ikeja').check();
    await two.getByRole('button', { name: 'Use this branch' }).click();
    await finishSetUp(two, PIN);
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
