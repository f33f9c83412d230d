// Staff on day one: the administrator adds a role and a cashier on the teams screen; the
// cashier clocks in and out on the sign-in pad, signs in and is not offered the teams
// screen.
import { expect, test } from '@playwright/test';
import { chooseProfile, hasOperation, openApp, screenshot, signIn, startServer, stopServer, tapPin, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

test('the administrator adds a cashier, who clocks in and out and does not see the teams screen', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/teams');
  // Staff records need a terminal bound to its organisation, and the pad's clock needs time cards.
  test.skip(!(await hasOperation(page, 'SaveSetupConfig')) || !(await hasOperation(page, 'ClockInByPin')), 'the back end has no onboarding or time cards yet');
  await signIn(page);
  await expect(page.getByRole('link', { name: 'Teams' })).toBeVisible();

  // A role with the till's permissions.
  await page.getByRole('tab', { name: 'Roles' }).click();
  await page.getByTestId('add-role').click();
  const drawer = page.getByRole('dialog');
  await drawer.getByTestId('role-name').fill('Till Cashier');
  await drawer.getByTestId('save-role').click();
  await expect(drawer.getByText('Tick at least one permission')).toBeVisible();
  for (const p of ['Open the till', 'Sell at the till', 'See customers']) await drawer.getByRole('checkbox', { name: p, exact: true }).check();
  await screenshot(page, info, '01-new-role');
  await drawer.getByTestId('save-role').click();
  await expect(drawer).toBeHidden();
  await expect(page.getByTestId('role-row').filter({ hasText: 'Till Cashier' })).toContainText('Open the till, Sell at the till, See customers');

  // The cashier, with a PIN that is then reset; suspended and reinstated.
  await page.getByRole('tab', { name: 'Staff' }).click();
  await page.getByTestId('add-staff').click();
  await drawer.getByTestId('staff-name').fill('Bola');
  await drawer.getByTestId('staff-pin').fill('246');
  await drawer.getByTestId('staff-role').click();
  await page.getByRole('option', { name: 'Till Cashier' }).click();
  await drawer.getByTestId('save-staff').click();
  await expect(drawer.getByText('PIN must be at least 4 digits')).toBeVisible();
  await drawer.getByTestId('staff-pin').fill('2468');
  await drawer.getByTestId('save-staff').click();
  await expect(drawer).toBeHidden();
  const bola = page.getByTestId('staff-row').filter({ hasText: 'Bola' });
  await expect(bola).toContainText('Till Cashier');
  await bola.click();
  await drawer.getByLabel('New PIN').fill('1357');
  await drawer.getByRole('button', { name: 'Save name and PIN' }).click();
  await expect(drawer.getByTestId('staff-done')).toHaveText('PIN reset.');
  await drawer.getByLabel('Reason').fill('On leave');
  await drawer.getByRole('button', { name: 'Suspend Bola' }).click();
  await expect(bola).toContainText('Suspended');
  await expect(drawer.getByText('Reason: On leave')).toBeVisible();
  await screenshot(page, info, '02-staff-suspended');
  await drawer.getByRole('button', { name: 'Reinstate Bola' }).click();
  await expect(bola).toContainText('Active');
  await page.keyboard.press('Escape');

  // Sign out: the pad offers both profiles.
  await page.getByRole('button', { name: 'Sign out' }).click();
  await expect(page.getByTestId('profile')).toHaveCount(2);
  await screenshot(page, info, '03-sign-in-pad');

  // Clock in and out on the pad, without signing in.
  await chooseProfile(page, 'Bola');
  await tapPin(page, '1357');
  await page.getByRole('button', { name: 'Clock in' }).click();
  await expect(page.getByTestId('pad-note')).toContainText(/^Bola clocked in at /);
  await chooseProfile(page, 'Bola');
  await tapPin(page, '1357');
  await page.getByRole('button', { name: 'Clock out' }).click();
  await expect(page.getByTestId('pad-note')).toContainText(/^Bola clocked out at .* · worked 0h 1m$/);
  await screenshot(page, info, '04-clocked-out');

  // The cashier signs in: the till, but no teams screen, not even by its address.
  await signIn(page, { username: 'Bola', pin: '1357' });
  await expect(page.getByRole('link', { name: 'Point of Sale' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'Teams' })).toHaveCount(0);
  await expect(page.getByRole('link', { name: 'Inventory Management' })).toHaveCount(0);
  await page.goto(`${server.origin}/#/teams`);
  await expect(page.getByText('Your role does not open this screen.')).toBeVisible();
  await screenshot(page, info, '05-cashier-frame');

  expect(pageErrors).toEqual([]);
});
