// Starts the real program as a headless bridge on a fresh data folder and checks the
// Diagnostics screen against the log it writes while starting.
//
//   ZENTREL_BIN=../build/src/zentrel npm run e2e
import { spawn, type ChildProcess } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, test } from '@playwright/test';

const URL_PATTERN = /http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+/;
const STARTUP_TIMEOUT_MS = 30_000;

let proc: ChildProcess | undefined;
let tmp = '';
let output = '';
let serverUrl = '';
let origin = '';

function startServer(bin: string): Promise<string> {
  return new Promise((resolvePromise, reject) => {
    tmp = mkdtempSync(join(tmpdir(), 'zentrel-e2e-'));
    const child = spawn(bin, ['--serve'], {
      cwd: tmp,
      env: {
        ...process.env,
        ZENTREL_DATA_DIR: join(tmp, 'data'),
        APPDATA: join(tmp, 'appdata'),
        HOME: tmp,
        CLOUD_SERVER_URL: 'http://127.0.0.1:9',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    proc = child;

    let pending = '';
    let done = false;
    const finish = (err?: Error, url?: string) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (err) reject(err);
      else resolvePromise(url!);
    };
    const timer = setTimeout(
      () => finish(new Error(`no URL on standard output within ${STARTUP_TIMEOUT_MS / 1000} s; output so far:\n${output}`)),
      STARTUP_TIMEOUT_MS,
    );

    // Both streams are read to the end so the program never blocks on a full pipe.
    child.stdout!.setEncoding('utf8');
    child.stdout!.on('data', (chunk: string) => {
      output += chunk;
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop() ?? '';
      for (const line of lines) {
        const m = URL_PATTERN.exec(line);
        if (m) finish(undefined, m[0]);
      }
    });
    child.stderr!.setEncoding('utf8');
    child.stderr!.on('data', (chunk: string) => {
      output += chunk;
    });
    child.on('error', (err) => finish(new Error(`could not start ${bin}: ${err.message}`)));
    child.on('exit', (code, signal) =>
      finish(new Error(`${bin} --serve exited (code ${code}, signal ${signal}) before printing its URL; output:\n${output}`)),
    );
  });
}

async function stopServer(): Promise<void> {
  const child = proc;
  proc = undefined;
  if (child && child.exitCode === null && child.signalCode === null) {
    const exited = new Promise<void>((r) => child.once('exit', () => r()));
    child.kill('SIGTERM');
    const timedOut = await Promise.race([exited.then(() => false), new Promise<boolean>((r) => setTimeout(() => r(true), 5_000))]);
    if (timedOut) {
      child.kill('SIGKILL');
      await exited;
    }
  }
  if (tmp && !process.env.ZENTREL_E2E_KEEP_TMP) rmSync(tmp, { recursive: true, force: true });
}

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  const bin = process.env.ZENTREL_BIN;
  if (!bin) {
    throw new Error('ZENTREL_BIN is not set: point it at the built program, e.g. ZENTREL_BIN=../build/src/zentrel npm run e2e');
  }
  const path = resolve(bin);
  try {
    accessSync(path, constants.X_OK);
  } catch {
    throw new Error(`ZENTREL_BIN=${bin} is not an executable file`);
  }
  serverUrl = await startServer(path);
  origin = new URL(serverUrl).origin;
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
