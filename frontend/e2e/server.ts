// Starts the real program as a headless bridge on a fresh data folder for a browser test
// (and, for the tests that talk to a cloud, the real zentrel-cloud beside it), and the
// steps every test shares (opening the app, signing in, screenshots).
//
//   ZENTREL_BIN=../build/src/zentrel npm run e2e
// zentrel-cloud is taken from $ZENTREL_CLOUD_BIN, else from the build folder next to ZENTREL_BIN.
import { spawn, type ChildProcess } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { expect, type Page, type TestInfo } from '@playwright/test';

const URL_PATTERN = /http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+/;
const CLOUD_PATTERN = /zentrel-cloud serving (http:\/\/127\.0\.0\.1:\d+)/;
const STARTUP_TIMEOUT_MS = 30_000;

const procs: ChildProcess[] = [];
let tmp = '';

/** Starts a program and resolves to the first match of `pattern` on its standard output. */
function spawnAndWait(bin: string, args: string[], env: NodeJS.ProcessEnv, pattern: RegExp): Promise<RegExpExecArray> {
  return new Promise((resolvePromise, reject) => {
    let output = '';
    const child = spawn(bin, args, { cwd: tmp, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    procs.push(child);

    let pending = '';
    let done = false;
    const finish = (err?: Error, m?: RegExpExecArray) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (err) reject(err);
      else resolvePromise(m!);
    };
    const timer = setTimeout(
      () => finish(new Error(`${bin}: no start-up line on standard output within ${STARTUP_TIMEOUT_MS / 1000} s; output so far:\n${output}`)),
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
        const m = pattern.exec(line);
        if (m) finish(undefined, m);
      }
    });
    child.stderr!.setEncoding('utf8');
    child.stderr!.on('data', (chunk: string) => {
      output += chunk;
    });
    child.on('error', (err) => finish(new Error(`could not start ${bin}: ${err.message}`)));
    child.on('exit', (code, signal) => finish(new Error(`${bin} exited (code ${code}, signal ${signal}) before it was ready; output:\n${output}`)));
  });
}

async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((r) => child.once('exit', () => r()));
  child.kill('SIGTERM');
  const timedOut = await Promise.race([exited.then(() => false), new Promise<boolean>((r) => setTimeout(() => r(true), 5_000))]);
  if (timedOut) {
    child.kill('SIGKILL');
    await exited;
  }
}

/** Stops what startServer and startCloud started and removes their folder. */
export async function stopServer(): Promise<void> {
  const all = procs.splice(0);
  // The terminal first, so it does not talk to a cloud that is going away.
  for (const child of all.reverse()) await stop(child);
  if (tmp && !process.env.ZENTREL_E2E_KEEP_TMP) rmSync(tmp, { recursive: true, force: true });
  tmp = '';
}

export interface Server {
  /** The token URL printed by the program; opening it sets the session cookie. */
  url: string;
  origin: string;
}

function executable(path: string, what: string): string {
  const full = resolve(path);
  try {
    accessSync(full, constants.X_OK);
  } catch {
    throw new Error(`${what}=${path} is not an executable file`);
  }
  return full;
}

function programPath(): string {
  const bin = process.env.ZENTREL_BIN;
  if (!bin) {
    throw new Error('ZENTREL_BIN is not set: point it at the built program, e.g. ZENTREL_BIN=../build/src/zentrel npm run e2e');
  }
  return executable(bin, 'ZENTREL_BIN');
}

function freshFolder(): string {
  if (!tmp) tmp = mkdtempSync(join(tmpdir(), 'zentrel-e2e-'));
  return tmp;
}

/**
 * Starts the real zentrel-cloud with its loopback-only test hooks on a free port, in the
 * test's folder; resolves to its base URL. Call before startServer.
 */
export async function startCloud(): Promise<string> {
  const bin = process.env.ZENTREL_CLOUD_BIN ?? join(dirname(dirname(programPath())), 'tools', 'cloud', 'zentrel-cloud');
  const folder = join(freshFolder(), 'cloud');
  mkdirSync(folder, { recursive: true });
  const m = await spawnAndWait(
    executable(bin, 'ZENTREL_CLOUD_BIN'),
    ['--host', '127.0.0.1', '--port', '0', '--db', join(folder, 'cloud.db'), '--test-hooks'],
    { HOME: folder },
    CLOUD_PATTERN,
  );
  return m[1]!;
}

/**
 * Starts $ZENTREL_BIN --serve on a fresh temporary folder. Without a cloud URL the terminal
 * points at a port nothing listens on, and works offline.
 */
export async function startServer(opts: { cloudUrl?: string; name?: string } = {}): Promise<Server> {
  const bin = programPath();
  // A second terminal of one test gets a data folder of its own.
  const folder = opts.name ? join(freshFolder(), opts.name) : freshFolder();
  mkdirSync(folder, { recursive: true });
  const m = await spawnAndWait(
    bin,
    ['--serve'],
    {
      ZENTREL_DATA_DIR: join(folder, 'data'),
      APPDATA: join(folder, 'appdata'),
      HOME: folder,
      CLOUD_SERVER_URL: opts.cloudUrl ?? 'http://127.0.0.1:9',
      // The in-store display and checkout server listens on loopback only in tests.
      ZENTREL_EDGE_HOST: '127.0.0.1',
    },
    URL_PATTERN,
  );
  const url = m[0];
  return { url, origin: new URL(url).origin };
}

/** Opens the app with the bridge's session cookie, on the given screen. */
export async function openApp(page: Page, server: Server, path = '/pos'): Promise<void> {
  await page.goto(server.url);
  await page.goto(`${server.origin}/#${path}`);
  await page.locator('#splash').waitFor({ state: 'detached' });
}

/** Calls an operation over the bridge with this page's session, as the page itself does. */
export async function rpc<T = unknown>(page: Page, op: string, ...args: unknown[]): Promise<T> {
  return page.evaluate(
    async ({ op, args }) => {
      const res = await fetch(`/rpc/${op}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
      const text = await res.text();
      const body = text ? JSON.parse(text) : null;
      if (!res.ok) {
        const refusal = body as { error?: string; code?: string } | null;
        throw Object.assign(new Error(`${op}: ${refusal?.error ?? res.status}`), { code: refusal?.code });
      }
      return body;
    },
    { op, args },
  ) as Promise<T>;
}

/** Whether the back end has an operation (a test of a feature still on its way skips). */
export async function hasOperation(page: Page, op: string): Promise<boolean> {
  return page.evaluate(async (name) => {
    const res = await fetch(`/rpc/${name}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '[]' });
    if (res.ok) return true;
    const body = (await res.json().catch(() => ({}))) as { code?: string };
    return body.code !== 'unknown_operation';
  }, op);
}

/**
 * Gives a fresh terminal what a new shop's onboarding leaves behind: bound to a branch (offline,
 * tenant 1, branch 1) and the administrator "Admin" with this PIN. Onboarding itself is tried
 * against zentrel-cloud by its own test. Leaves a terminal that is set up as it is.
 */
export async function prepareAdmin(page: Page, pin = '1234'): Promise<void> {
  const status = await rpc<{ is_setup: boolean; is_active?: boolean }>(page, 'CheckSetupStatus').catch((err: Error & { code?: string }) => {
    // A back end without onboarding needs no binding.
    if (err.code === 'unknown_operation') return { is_setup: true, is_active: true };
    throw err;
  });
  if (!status.is_setup) await rpc(page, 'SaveSetupConfig', 1, 1, 'Main Branch', '', 'Test Shop', '', 'retail');
  const profiles = await rpc<{ username: string }[] | null>(page, 'GetSignInProfiles');
  if (!(profiles ?? []).some((p) => p.username.toLowerCase() === 'admin')) await rpc(page, 'AutoCreateAdmin', pin);
  if (status.is_active === false || !status.is_setup) await rpc(page, 'MarkSetupActive');
}

/** Enters a PIN on the sign-in pad's keys, as a cashier taps them. */
export async function tapPin(page: Page, pin: string): Promise<void> {
  for (const digit of pin) await page.getByRole('button', { name: digit, exact: true }).click();
}

/** Picks a staff profile on the sign-in pad. */
export async function chooseProfile(page: Page, username: string): Promise<void> {
  await page.getByTestId('profile').filter({ hasText: new RegExp(`^${username}`, 'i') }).first().click();
}

/**
 * Signs a staff member in through the profile-and-PIN pad, as they would at the till; the
 * administrator is prepared first when needed. Waits for the app's navigation.
 */
export async function signIn(page: Page, who: { username: string; pin: string } = { username: 'admin', pin: '1234' }): Promise<void> {
  if (who.username.toLowerCase() === 'admin') {
    await prepareAdmin(page, who.pin);
    await page.reload();
    await page.locator('#splash').waitFor({ state: 'detached' });
  }
  await chooseProfile(page, who.username);
  await tapPin(page, who.pin);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
}

/** Adds a catalogue item on the inventory screen (which must be open). */
export async function addProduct(page: Page, p: { name: string; category: string; price: string; sku: string; stock: string }): Promise<void> {
  await page.getByTestId('add-product').click();
  const drawer = page.getByRole('dialog');
  await drawer.getByTestId('product-name').fill(p.name);
  await drawer.getByTestId('product-category').fill(p.category);
  await drawer.getByTestId('product-price').fill(p.price);
  await drawer.getByTestId('variant-sku').fill(p.sku);
  await drawer.getByTestId('variant-price').fill(p.price);
  await drawer.getByTestId('variant-quantity').fill(p.stock);
  await drawer.getByTestId('save-product').click();
  await drawer.waitFor({ state: 'hidden' });
}

/** Saves a screenshot among the test's artifacts (test-results/<test>/<name>.png). */
export async function screenshot(page: Page, info: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

/**
 * Scans a barcode the way a scanner does: the whole code as key presses within a few
 * milliseconds, then Enter, sent to whatever has the focus. The keys are dispatched in one
 * go inside the page so that a busy machine cannot stretch the gaps between them.
 */
export async function scan(page: Page, code: string): Promise<void> {
  await page.evaluate((text) => {
    const target = document.activeElement ?? document.body;
    for (const key of [...text, 'Enter']) {
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      target.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }));
    }
  }, code);
}

/**
 * Types text with real key presses 15 ms apart, as a scanner (or a very quick cashier) does,
 * into whatever has the focus; then Enter, unless `enter` is false.
 */
export async function typeFast(page: Page, text: string, enter = true): Promise<void> {
  await page.keyboard.type(text, { delay: 15 });
  if (enter) await page.keyboard.press('Enter');
}

/** Takes the focus off any field, as a cashier does by clicking the page's background. */
export async function blurFocus(page: Page): Promise<void> {
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
}

/** The administrator PIN step, when set-up asks for it, then the signed-in shell. */
export async function finishSetUp(page: Page, pin: string): Promise<void> {
  const pinBox = page.getByLabel('Administrator PIN');
  const shell = page.getByRole('navigation', { name: 'Main' });
  await expect(pinBox.or(shell).first()).toBeVisible({ timeout: 20_000 });
  if (await pinBox.isVisible()) {
    await pinBox.fill(pin);
    await page.getByLabel('PIN again').fill(pin);
    await page.getByRole('button', { name: 'Finish set-up' }).click();
  }
  await expect(shell).toBeVisible({ timeout: 20_000 });
}

/**
 * Signs a new shop up against the real zentrel-cloud from a fresh terminal: the form, the
 * e-mailed code (read through the cloud's test hook), the first branch and the PIN.
 */
export async function signUpShop(
  page: Page,
  cloud: string,
  shop: { company: string; email: string; password: string; branch: string; pin: string },
): Promise<void> {
  await page.getByLabel('Company name').fill(shop.company);
  await page.getByLabel('Email').fill(shop.email);
  await page.getByLabel('Password').fill(shop.password);
  await page.locator('input[type="file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: TINY_PNG });
  await page.getByRole('button', { name: 'Create account' }).click();
  await expect(page.getByText(`We sent a code to ${shop.email}`)).toBeVisible();
  const res = await fetch(`${cloud}/__test/verification-code?email=${encodeURIComponent(shop.email)}`);
  expect(res.status).toBe(200);
  await page.getByLabel('Verification code').fill(((await res.json()) as { code: string }).code);
  await page.getByRole('button', { name: 'Verify', exact: true }).click();
  await page.getByLabel('Branch name').fill(shop.branch);
  await page.getByRole('button', { name: 'Use this branch' }).click();
  await finishSetUp(page, shop.pin);
}

/** Signs another terminal in to an existing shop with a branch of its own, then sets it up. */
export async function joinShop(page: Page, shop: { email: string; password: string; branch: string; pin: string }): Promise<void> {
  await page.getByText('Sign in', { exact: true }).click();
  await page.getByLabel('Email').fill(shop.email);
  await page.getByLabel('Password').fill(shop.password);
  await page.getByRole('button', { name: 'Sign in' }).last().click();
  await page.getByLabel('Create a new branch').check();
  await page.getByLabel('Branch name').fill(shop.branch);
  await page.getByRole('button', { name: 'Use this branch' }).click();
  await finishSetUp(page, shop.pin);
}

/** A 1x1 PNG, for the company logo. */
export const TINY_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
