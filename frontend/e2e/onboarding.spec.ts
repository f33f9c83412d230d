// A new shop's first run against the real zentrel-cloud: sign up, verify the email with the
// code (read through the cloud's loopback-only test hook, where a real cloud would send an
// email), create the branch, set the administrator PIN, and arrive signed in.
import { expect, test } from '@playwright/test';
import { hasOperation, openApp, screenshot, signIn, startCloud, startServer, stopServer, type Server } from './server';

let server: Server;
let cloud = '';

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  cloud = await startCloud();
  server = await startServer({ cloudUrl: cloud });
});

test.afterAll(async () => {
  await stopServer();
});

// A 1x1 PNG.
const LOGO = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const EMAIL = 'owner@example.com';

async function verificationCode(email: string): Promise<string> {
  const res = await fetch(`${cloud}/__test/verification-code?email=${encodeURIComponent(email)}`);
  expect(res.status).toBe(200);
  return ((await res.json()) as { code: string }).code;
}

test('sign up, verify, create the branch and the administrator PIN, and arrive signed in', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  await openApp(page, server, '/pos');
  test.skip(!(await hasOperation(page, 'SignUpTenant')), 'the back end has no onboarding yet');
  await expect(page.getByRole('heading', { name: 'Set up this terminal' })).toBeVisible();
  await screenshot(page, info, '01-onboarding');

  // The form's messages come before anything is sent.
  const create = page.getByRole('button', { name: 'Create account' });
  await create.click();
  await expect(page.getByText('Please fill in all fields, including the company logo.')).toBeVisible();
  await page.getByLabel('Company name').fill('Ada Stores');
  await page.getByLabel('Email').fill('owner.example.com');
  await page.getByLabel('Password').fill('short');
  await page.locator('input[type="file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: LOGO });
  await create.click();
  await expect(page.getByText('Please enter a valid email address.')).toBeVisible();
  await page.getByLabel('Email').fill(EMAIL);
  await create.click();
  await expect(page.getByText('Password must be at least 8 characters long.')).toBeVisible();
  await page.getByLabel('Password').fill('a long password');
  await screenshot(page, info, '02-sign-up');
  await create.click();

  // The code from the email; a wrong one is refused in the cloud's words.
  await expect(page.getByText(`We sent a code to ${EMAIL}`)).toBeVisible();
  await page.getByLabel('Verification code').fill('000000x');
  await page.getByRole('button', { name: 'Verify', exact: true }).click();
  await expect(page.getByTestId('onboarding-error')).toHaveText('the verification code is not right');
  await page.getByLabel('Verification code').fill(await verificationCode(EMAIL));
  await screenshot(page, info, '03-verify');
  await page.getByRole('button', { name: 'Verify', exact: true }).click();

  // A new organisation has no branches yet: create the first.
  await expect(page.getByText('Which branch does this terminal serve?')).toBeVisible();
  await page.getByLabel('Branch name').fill('Ikeja');
  await screenshot(page, info, '04-branch');
  await page.getByRole('button', { name: 'Use this branch' }).click();

  await page.getByLabel('Administrator PIN').fill('123');
  await page.getByLabel('PIN again').fill('123');
  await page.getByRole('button', { name: 'Finish set-up' }).click();
  await expect(page.getByText('PIN must be at least 4 digits')).toBeVisible();
  await page.getByLabel('Administrator PIN').fill('4321');
  await page.getByLabel('PIN again').fill('4321');
  await screenshot(page, info, '05-admin-pin');
  await page.getByRole('button', { name: 'Finish set-up' }).click();

  // Signed in as the administrator, in the shop's name.
  await expect(page.getByRole('navigation', { name: 'Main' })).toBeVisible();
  await expect(page.getByTestId('company-name')).toContainText('Ada Stores');
  await expect(page.getByRole('link', { name: 'Teams' })).toBeVisible();
  await screenshot(page, info, '06-signed-in');

  // The next start shows the pad, and the PIN works there.
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.reload();
  await signIn(page, { username: 'Admin', pin: '4321' });
  await expect(page.getByRole('link', { name: 'Point of Sale' })).toBeVisible();

  expect(pageErrors).toEqual([]);
});
