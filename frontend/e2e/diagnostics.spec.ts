// Checks the Diagnostics screen against the log the real program writes while starting.
import { expect, test } from '@playwright/test';
import { signIn, startServer, stopServer, type Server } from './server';

let server: Server;
let serverUrl = '';
let origin = '';

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
  serverUrl = server.url;
  origin = server.origin;
});

test.afterAll(async () => {
  await stopServer();
});

test('Diagnostics lists the start-up log and the configured locations', async ({ page }) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));

  // The token URL sets the session cookie and redirects to the app.
  await page.goto(serverUrl);
  expect(new URL(page.url()).pathname).toBe('/');
  await page.goto(`${origin}/#/diagnostics`);
  await expect(page.locator('#splash')).toHaveCount(0);
  await signIn(page);
  await expect(page.getByRole('heading', { name: 'Diagnostics' })).toBeVisible();

  const rows = page.getByTestId('log-row');
  const refresh = page.getByRole('button', { name: 'Refresh' });
  await expect(async () => {
    await refresh.click();
    await expect(rows.filter({ hasText: 'Zentrel starting up' }).first()).toBeVisible({ timeout: 2_000 });
    await expect(rows.filter({ hasText: 'local database initialized' }).first()).toBeVisible({ timeout: 2_000 });
  }).toPass({ timeout: 20_000 });

  await expect(page.getByTestId('log-file-path')).toHaveText(/\.log$/);
  await expect(page.getByTestId('cloud-url')).toHaveText('http://127.0.0.1:9');

  // Search narrows the real log down.
  await page.getByTestId('log-search').fill('Zentrel starting up');
  await expect(rows.filter({ hasText: 'Zentrel starting up' }).first()).toBeVisible();
  await expect(rows.filter({ hasText: 'local database initialized' })).toHaveCount(0);
  await page.getByTestId('log-search').fill('');

  // The level filter leaves only rows of that level.
  await page.getByTestId('level-filter').selectOption('INFO');
  await expect(rows.first()).toBeVisible();
  const levels = await rows.locator('.level-pill').allTextContents();
  expect(new Set(levels)).toEqual(new Set(['INFO']));

  expect(pageErrors).toEqual([]);
});

test('operations refuse a browser without the session cookie', async ({ browser }) => {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const rpcStatus = () =>
      page.evaluate(async () => (await fetch('/rpc/GetLogFilePath', { method: 'POST', body: '[]' })).status);

    await page.goto(`${origin}/`);
    expect(await rpcStatus()).toBe(401);

    // A made-up token grants nothing either.
    await page.goto(`${origin}/?token=not-the-token`);
    await page.goto(`${origin}/`);
    expect(await rpcStatus()).toBe(401);
  } finally {
    await context.close();
  }
});
