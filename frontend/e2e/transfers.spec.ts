// Stock sent between two branches through the real zentrel-cloud: the Ikeja till sends 3 + 4
// units of one item to Lekki from the Transfers tab; the Lekki till sees it arriving, books in
// what was counted, and both tills' stock and the shared history agree.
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

const EMAIL = 'owner@transfers.example.com';
const PASSWORD = 'a long password';
const PIN = '4321';
const WATER = { name: 'Standard', sku: 'WAT-050', price: 250, cost_price: 100, track_inventory: true, is_available: true };

async function stockOf(page: Page, sku: string): Promise<number> {
  const products = await rpc<{ variants: { sku: string; quantity: number }[] }[]>(page, 'GetProducts');
  return products.flatMap((p) => p.variants).find((v) => v.sku === sku)?.quantity ?? -1;
}

test('a transfer sent from one branch is booked in at the other', async ({ browser }, info) => {
  test.setTimeout(240_000);
  const one = await (await browser.newContext()).newPage();
  const two = await (await browser.newContext()).newPage();

  await test.step('Ikeja signs the shop up; Lekki signs in and makes its own branch', async () => {
    await openApp(one, ikeja, '/pos');
    await signUpShop(one, cloud, { company: 'Transfer Stores', email: EMAIL, password: PASSWORD, branch: 'Ikeja', pin: PIN });

    await openApp(two, lekki, '/pos');
    await joinShop(two, { email: EMAIL, password: PASSWORD, branch: 'Lekki', pin: PIN });
  });

  await test.step('both branches stock the same item, under their own numbers', async () => {
    // Lekki's catalogue gets an item of its own first, so the water has another number there.
    await rpc(two, 'CreateProductFull', 'Paper Bag', 'Sundries', 50, '', '', [], [{ ...WATER, sku: 'BAG-1', price: 50, quantity: 5 }]);
    await rpc(one, 'CreateProductFull', 'Bottled Water', 'Drinks', 250, '', '', [], [{ ...WATER, quantity: 40 }]);
    await rpc(two, 'CreateProductFull', 'Bottled Water', 'Drinks', 250, '', '', [], [{ ...WATER, quantity: 10 }]);
  });

  await test.step('Ikeja sends 3 + 4 units to Lekki', async () => {
    await one.getByRole('link', { name: 'Inventory Management' }).click();
    await one.getByRole('tab', { name: 'Transfers' }).click();
    await one.getByTestId('transfer-destination').click();
    await one.getByRole('option', { name: 'Lekki' }).click();
    for (const [i, units] of [3, 4].entries()) {
      if (i > 0) await one.getByRole('button', { name: '+ Line' }).click();
      await one.getByTestId('transfer-item').nth(i).click();
      await one.getByRole('option', { name: /Bottled Water/ }).first().click();
      await one.getByTestId('transfer-units').nth(i).fill(String(units));
    }
    await screenshot(one, info, 'transfers-01-send');
    await one.getByTestId('send-transfer').click();
    await expect(one.getByTestId('transfer-sent')).toBeVisible();
    expect(await stockOf(one, 'WAT-050')).toBe(33);
    await expect(one.getByTestId('transfer-row')).toHaveCount(1);
  });

  await test.step('Lekki sees it arriving and books in what was counted', async () => {
    await two.getByRole('link', { name: 'Inventory Management' }).click();
    await two.getByRole('tab', { name: 'Transfers' }).click();
    const incoming = two.getByTestId('incoming-transfer');
    await expect(incoming).toHaveCount(1);
    await expect(incoming).toContainText('TRF-000001');
    await expect(incoming).toContainText('Bottled Water');
    // One unit of the second line did not arrive.
    await incoming.getByRole('textbox', { name: 'Units of Bottled Water counted' }).nth(1).fill('3');
    await screenshot(two, info, 'transfers-02-receive');
    await incoming.getByTestId('receive-transfer').click();
    await expect(two.getByTestId('no-incoming')).toBeVisible();
    expect(await stockOf(two, 'WAT-050')).toBe(16);
    await expect(two.getByTestId('transfer-row').first()).toContainText('received');
    await screenshot(two, info, 'transfers-03-history');
  });
});
