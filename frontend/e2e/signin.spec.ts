// The sign-in pad: nobody gets past it without a PIN, the frame signs out back to it, and
// wrong PINs meet the back end's throttle, whose wait is shown as the back end words it.
import { expect, test } from '@playwright/test';
import { chooseProfile, openApp, screenshot, signIn, startServer, stopServer, tapPin, type Server } from './server';

let server: Server;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

test('the pad signs in, the frame signs out', async ({ page }, info) => {
  await openApp(page, server, '/inventory');
  await signIn(page);
  await expect(page.getByRole('tab', { name: 'Products' })).toBeVisible();
  await page.getByRole('button', { name: 'Sign out' }).click();
  await expect(page.getByText('Who is working?')).toBeVisible();
  await screenshot(page, info, '01-sign-in-pad');
  // Reloading does not sign anyone back in.
  await page.reload();
  await expect(page.getByTestId('profile')).toHaveCount(1);
  await chooseProfile(page, 'Admin');
  await expect(page.getByRole('heading', { name: 'Hello, Admin' })).toBeVisible();
  await screenshot(page, info, '02-pin');
});

test('wrong PINs on the pad meet the throttle, in the back end words', async ({ page }, info) => {
  await openApp(page, server, '/pos');
  await chooseProfile(page, 'Admin');
  for (let i = 1; i <= 4; i++) {
    await tapPin(page, '9999');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect(page.getByTestId('pad-error')).toHaveText('invalid PIN');
  }
  await tapPin(page, '9999');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await expect(page.getByTestId('pad-error')).toHaveText(/^too many wrong PINs — try again in \d+ seconds$/);
  // Even the right PIN waits now.
  await tapPin(page, '1234');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await expect(page.getByTestId('pad-error')).toHaveText(/^too many wrong PINs — try again in \d+ seconds$/);
  await screenshot(page, info, '03-throttled');
});
