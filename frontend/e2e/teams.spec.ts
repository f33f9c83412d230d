// The teams screen and the profile as an administrator uses them: the roles a new shop starts
// with, in words; the VAT rate reaching the till; a branch's hours; attendance after a
// clock-in and clock-out on the pad; a changed name and PIN that sign in. Branches and
// terminals are the cloud's, so adding a branch and renaming this terminal run against the
// real zentrel-cloud. Screenshots of every tab and of the profile at two window sizes.
import { expect, test, type Page, type TestInfo } from '@playwright/test';
import { addProduct, chooseProfile, openApp, rpc, screenshot, signIn, startCloud, startServer, stopServer, tapPin } from './server';

test.afterEach(async () => {
  await stopServer();
});

const SIZES = [
  { width: 1366, height: 768 },
  { width: 1024, height: 768 },
];
const TABS = ['Staff', 'Roles', 'Attendance', 'Branches', 'Terminals', 'Settings'];

async function openTab(page: Page, name: string) {
  await page.getByRole('tab', { name, exact: true }).click();
  await expect(page.getByRole('tab', { name, exact: true })).toHaveAttribute('aria-selected', 'true');
}

/** Every tab of /teams and the profile, at each window size. */
async function screenshotsAtBothSizes(page: Page, info: TestInfo, prefix: string) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.getByRole('link', { name: 'Teams' }).click();
    for (const tab of TABS) {
      await openTab(page, tab);
      await expect(page.getByRole('tabpanel')).toBeVisible();
      await screenshot(page, info, `${prefix}-teams-${tab.toLowerCase()}-${size.width}`);
    }
    await page.getByRole('link', { name: 'My Profile' }).click();
    await expect(page.getByTestId('my-items-sold')).toBeVisible();
    await screenshot(page, info, `${prefix}-profile-${size.width}`);
  }
  await page.setViewportSize(SIZES[0]!);
}

test('an administrator sets VAT, branch hours and reads attendance, then changes name and PIN', async ({ page }, info) => {
  test.setTimeout(180_000);
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  const server = await startServer();
  await page.setViewportSize(SIZES[0]!);
  await openApp(page, server, '/teams');
  await signIn(page);

  await test.step('the shop starts with Manager and Cashier roles, shown in words', async () => {
    await openTab(page, 'Roles');
    await expect(page.getByTestId('role-row').filter({ hasText: 'Cashier' })).toContainText('Open the till, Sell at the till, See customers, Manage customers');
    await page.getByTestId('role-row').filter({ hasText: 'Manager' }).click();
    const drawer = page.getByRole('dialog');
    for (const [label, ticked] of [
      ['Change prices at the till', true],
      ['Give refunds', true],
      ['Move stock between branches', true],
      ['Manage the team', false],
      ['Delete customers', false],
    ] as const) {
      const box = drawer.getByRole('checkbox', { name: label, exact: true });
      if (ticked) await expect(box).toBeChecked();
      else await expect(box).not.toBeChecked();
    }
    await expect(drawer.getByText('Sell an item at a price other than its catalogue price')).toBeVisible();
    await screenshot(page, info, 'teams-manager-role');
    await page.keyboard.press('Escape');
    await expect(drawer).toBeHidden();
  });

  await test.step('the VAT rate is checked, saved and used at the till', async () => {
    await openTab(page, 'Settings');
    await page.getByTestId('vat-rate').fill('150');
    await page.getByTestId('save-vat').click();
    await expect(page.getByText('The VAT rate is between 0 and 100')).toBeVisible();
    await page.getByTestId('vat-rate').fill('7.5');
    await page.getByTestId('save-vat').click();
    await expect(page.getByTestId('vat-saved')).toHaveText('VAT is now 7.5%.');

    await page.getByRole('link', { name: 'Inventory Management' }).click();
    await addProduct(page, { name: 'Kettle', category: 'Home', price: '1000', sku: 'KET-1', stock: '20' });
    await page.getByRole('link', { name: 'Point of Sale' }).click();
    await page.getByTestId('product-tile').filter({ hasText: 'Kettle' }).click();
    await expect(page.getByTestId('cart-total')).toHaveText('₦1,075.00');
    await screenshot(page, info, 'till-with-vat');
    // An open cart would be kept at sign-out (and asked about): this one was only for the total.
    await page.getByRole('button', { name: 'Clear' }).click();
    await expect.poll(() => rpc(page, 'GetOpenCarts')).toBe('[]');

    // A sale of two, as the till makes it, for the profile's count.
    const products = await rpc<{ name: string; variants: { id: number; product_id: number }[] }[]>(page, 'GetProducts');
    const kettle = products.find((p) => p.name === 'Kettle')!.variants[0]!;
    await rpc(page, 'OpenShift', null, 0);
    await rpc(page, 'CompleteSale', null, 0, [{ product_id: kettle.product_id, variant_id: kettle.id, quantity: 2, price: 1000 }], 0, 'cash');
  });

  await test.step('the branch gets its hours and automatic closing', async () => {
    await page.getByRole('link', { name: 'Teams' }).click();
    await openTab(page, 'Branches');
    const row = page.getByTestId('branch-row').filter({ has: page.getByText('This terminal', { exact: true }) });
    await expect(row).toContainText('Main Branch');
    await row.getByRole('button', { name: 'Hours' }).click();
    const drawer = page.getByRole('dialog');
    await drawer.getByTestId('opening-time').fill('08:00');
    await drawer.getByTestId('closing-time').fill('21:30');
    await drawer.getByTestId('auto-close').check();
    await drawer.getByTestId('grace-minutes').fill('45');
    await drawer.getByTestId('save-hours').click();
    await expect(drawer).toBeHidden();
    await expect(row).toContainText('08:00–21:30');
    await expect(row).toContainText('45 min after closing');
    await expect(row).toContainText('Main Branch');
  });

  await test.step('a clock-in and clock-out on the pad show in attendance', async () => {
    await page.getByRole('button', { name: 'Sign out' }).click();
    for (const button of ['Clock in', 'Clock out']) {
      await chooseProfile(page, 'Admin');
      await tapPin(page, '1234');
      await page.getByRole('button', { name: button }).click();
      await expect(page.getByTestId('pad-note')).toContainText(`Admin clocked ${button === 'Clock in' ? 'in' : 'out'} at`);
    }
    await signIn(page);
    await page.getByRole('link', { name: 'Teams' }).click();
    await openTab(page, 'Attendance');
    const rows = page.getByTestId('attendance-row');
    await expect(rows).toHaveCount(1);
    await expect(rows.first()).toContainText('Admin');
    await expect(rows.first()).toContainText('0h 01m');
    await expect(rows.first()).not.toContainText('On the clock');
    await page.getByTestId('attendance-person').click();
    await page.getByRole('option', { name: 'Admin', exact: true }).click();
    await expect(rows).toHaveCount(1);
  });

  await test.step('without a cloud the terminals tab shows this terminal and says why it cannot change', async () => {
    await openTab(page, 'Terminals');
    await expect(page.getByTestId('terminals-offline')).toBeVisible();
    await expect(page.getByTestId('terminal-row')).toHaveCount(1);
    await expect(page.getByTestId('this-terminal')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Rename' })).toHaveCount(0);
  });

  await test.step('the profile counts what was sold', async () => {
    await page.getByRole('link', { name: 'My Profile' }).click();
    await expect(page.getByTestId('my-sale-count')).toHaveText('1');
    await expect(page.getByTestId('my-items-sold')).toHaveText('2');
    await expect(page.getByTestId('my-item').filter({ hasText: 'Kettle' })).toContainText('₦2,000.00');
  });

  await screenshotsAtBothSizes(page, info, 'offline');

  await test.step('a new name and PIN, then signing in with them', async () => {
    await page.getByRole('link', { name: 'My Profile' }).click();
    await page.getByTestId('my-name').fill('Olu');
    await page.getByTestId('my-pin').fill('25');
    await page.getByTestId('save-me').click();
    await expect(page.getByText('PIN must be at least 4 digits')).toBeVisible();
    await page.getByTestId('my-pin').fill('2580');
    await page.getByTestId('my-pin-again').fill('2581');
    await page.getByTestId('save-me').click();
    await expect(page.getByText('The two PINs differ')).toBeVisible();
    await page.getByTestId('my-pin-again').fill('2580');
    await page.getByTestId('save-me').click();
    await expect(page.getByTestId('my-saved')).toBeVisible();
    await expect(page.getByTestId('profile-name')).toHaveText('Olu');
    await screenshot(page, info, 'profile-saved');

    await page.getByRole('button', { name: 'Sign out' }).click();
    await chooseProfile(page, 'Olu');
    await tapPin(page, '1234');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect(page.getByText('invalid PIN')).toBeVisible();
    await tapPin(page, '2580');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect(page.getByRole('navigation', { name: 'Main' })).toBeVisible();
    await page.getByRole('link', { name: 'My Profile' }).click();
    await expect(page.getByTestId('profile-name')).toHaveText('Olu');
  });

  expect(pageErrors).toEqual([]);
});

const EMAIL = 'owner@teams.example.com';
const PASSWORD = 'a long password';
const LOGO = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

test('with the cloud, an administrator adds a branch with hours and renames this terminal', async ({ page }, info) => {
  test.setTimeout(180_000);
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  const cloud = await startCloud();
  const server = await startServer({ cloudUrl: cloud });
  await page.setViewportSize(SIZES[0]!);

  await test.step('the shop signs up', async () => {
    await openApp(page, server, '/teams');
    await page.getByLabel('Company name').fill('Team Stores');
    await page.getByLabel('Email').fill(EMAIL);
    await page.getByLabel('Password').fill(PASSWORD);
    await page.locator('input[type="file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: LOGO });
    await page.getByRole('button', { name: 'Create account' }).click();
    await expect(page.getByText(`We sent a code to ${EMAIL}`)).toBeVisible();
    const res = await fetch(`${cloud}/__test/verification-code?email=${encodeURIComponent(EMAIL)}`);
    await page.getByLabel('Verification code').fill(((await res.json()) as { code: string }).code);
    await page.getByRole('button', { name: 'Verify', exact: true }).click();
    await page.getByLabel('Branch name').fill('Ikeja');
    await page.getByRole('button', { name: 'Use this branch' }).click();
    await page.getByLabel('Administrator PIN').fill('1234');
    await page.getByLabel('PIN again').fill('1234');
    await page.getByRole('button', { name: 'Finish set-up' }).click();
    await expect(page.getByRole('navigation', { name: 'Main' })).toBeVisible({ timeout: 20_000 });
  });

  await test.step('a new branch, and its hours kept by the cloud', async () => {
    await page.getByRole('link', { name: 'Teams' }).click();
    await openTab(page, 'Roles');
    await expect(page.getByTestId('role-row')).toHaveText([/Super Admin/, /Manager/, /Cashier/]);
    await openTab(page, 'Branches');
    await page.getByTestId('add-branch').click();
    const drawer = page.getByRole('dialog');
    await drawer.getByTestId('branch-name').fill('Lekki');
    await drawer.getByTestId('save-branch').click();
    await expect(drawer).toBeHidden();
    const lekki = page.getByTestId('branch-row').filter({ hasText: 'Lekki' });
    await expect(lekki).toContainText('Not set');
    await lekki.getByRole('button', { name: 'Hours' }).click();
    await drawer.getByTestId('opening-time').fill('09:00');
    await drawer.getByTestId('closing-time').fill('02:00');
    await drawer.getByTestId('auto-close').check();
    await drawer.getByTestId('grace-minutes').fill('30');
    await drawer.getByTestId('save-hours').click();
    await expect(drawer).toBeHidden();
    await expect(lekki).toContainText('09:00–02:00');
    // Read afresh from the cloud: the hours are still there.
    await page.reload();
    await page.locator('#splash').waitFor({ state: 'detached' });
    await openTab(page, 'Branches');
    await expect(page.getByTestId('branch-row').filter({ hasText: 'Lekki' })).toContainText('30 min after closing');
    await expect(page.getByTestId('branch-row').filter({ has: page.getByText('This terminal', { exact: true }) })).toContainText('Ikeja');
    await screenshot(page, info, 'cloud-teams-branches');
  });

  await test.step('this terminal is renamed with the account password', async () => {
    await openTab(page, 'Terminals');
    const self = page.getByTestId('terminal-row').filter({ has: page.getByTestId('this-terminal') });
    await expect(self).toContainText('Active');
    await self.getByRole('button', { name: 'Rename' }).click();
    const modal = page.getByRole('dialog');
    await modal.getByTestId('terminal-name').fill('Front Till');
    await modal.getByTestId('account-password').fill('not the password');
    await modal.getByTestId('confirm').click();
    await expect(modal.getByTestId('confirm-error')).toBeVisible();
    await modal.getByTestId('account-password').fill(PASSWORD);
    await modal.getByTestId('confirm').click();
    await expect(modal).toBeHidden();
    await expect(self).toContainText('Front Till');
    await expect(page.getByRole('button', { name: 'Remove' })).toHaveCount(0);
    await screenshot(page, info, 'cloud-teams-terminals');
  });

  await screenshotsAtBothSizes(page, info, 'cloud');
  expect(pageErrors).toEqual([]);
});
