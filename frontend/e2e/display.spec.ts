// The till's display hardware settings: a pole display on a serial line (a pseudo-terminal
// made by socat stands in for the display; what it received is read back), a test print with
// no printers at all, the settings kept after saving, and the pole display following the till.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { addProduct, openApp, screenshot, signIn, startServer, stopServer, type Server } from './server';

let server: Server;
let socat: ChildProcess | null = null;
let dir = '';

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  server = await startServer();
  dir = mkdtempSync(join(tmpdir(), 'zentrel-pole-'));
  // The pole display: a pseudo-terminal whose bytes socat copies into a file.
  socat = spawn('socat', ['-u', `pty,raw,echo=0,link=${join(dir, 'pole')}`, `open:${join(dir, 'received.bin')},creat,trunc`], {
    stdio: 'ignore',
  });
  await expect.poll(() => existsSync(join(dir, 'pole')), { timeout: 10_000 }).toBe(true);
});

test.afterAll(async () => {
  socat?.kill();
  await stopServer();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('set up a pole display, test it, try a test print without printers, and save', async ({ page }, info) => {
  const pageErrors: string[] = [];
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await openApp(page, server, '/pos');
  await signIn(page);

  await expect(page.getByTestId('display-toggle')).toHaveText('Customer display: Off');
  await page.getByTestId('display-settings-open').click();
  const dialog = page.getByRole('dialog', { name: 'Display hardware settings' });
  await expect(dialog.getByTestId('display-monitor')).toBeVisible();
  await screenshot(page, info, '01-graphical-display-settings');

  await dialog.getByText('Pole display', { exact: true }).click();
  const port = join(dir, 'pole');
  await dialog.getByTestId('pole-port').fill(port);
  await dialog.getByTestId('pole-protocol').click();
  await page.getByRole('option', { name: 'CD5220' }).click();
  await dialog.getByLabel('Greeting, first line').fill('Hello');
  await dialog.getByLabel('Greeting, second line').fill('World');
  await dialog.getByTestId('pole-test').click();
  await expect(dialog.getByTestId('display-note-pole')).toHaveText(`Successfully sent 45 bytes to ${port} (cd5220)`);
  const want = Buffer.concat([Buffer.from([0x0c, 0x1b, 0x51, 0x41]), Buffer.from('Hello'.padEnd(20)), Buffer.from([0x0d]), Buffer.from('World'.padEnd(20))]);
  await expect.poll(() => readFileSync(join(dir, 'received.bin')).toString('hex')).toBe(want.toString('hex'));

  // A port that is not a terminal is refused in words.
  await dialog.getByTestId('pole-port').fill('/etc/passwd');
  await dialog.getByTestId('pole-test').click();
  await expect(dialog.getByTestId('display-note-pole')).toContainText('is not a serial port');
  await dialog.getByTestId('pole-port').fill(port);

  // No printers on this machine: the list says so and a test print fails rather than pretending.
  await expect(dialog.getByTestId('printer-select')).toHaveAttribute('placeholder', 'No printers found');
  await dialog.getByTestId('print-test').click();
  await expect(dialog.getByTestId('display-note-print')).toBeVisible();
  await expect(dialog.getByTestId('display-note-print')).not.toContainText('went to');
  await screenshot(page, info, '02-pole-display-settings');

  await dialog.getByTestId('display-save').click();
  await expect(dialog.getByTestId('display-note-save')).toHaveText('Display settings saved.');
  await dialog.getByRole('button', { name: 'Close' }).last().click();
  await expect(dialog).toBeHidden();

  await page.getByTestId('display-settings-open').click();
  await expect(dialog.getByTestId('pole-port')).toHaveValue(port);
  await expect(dialog.getByLabel('Greeting, first line')).toHaveValue('Hello');
  await dialog.getByRole('button', { name: 'Close' }).last().click();

  // The till shows each scanned item on the pole display.
  await page.getByRole('link', { name: 'Inventory Management' }).click();
  await addProduct(page, { name: 'Rice 5kg', category: 'Food', price: '1000', sku: 'RICE-5', stock: '10' });
  await page.getByRole('link', { name: 'Point of Sale' }).click();
  await page.getByTestId('product-tile').filter({ hasText: 'Rice 5kg' }).click();
  const scanned = Buffer.concat([Buffer.from([0x0c, 0x1b, 0x51, 0x41]), Buffer.from('Rice 5kg'.padEnd(20)), Buffer.from([0x0d]), Buffer.from('Price: 1,000.00'.padEnd(20))]);
  await expect.poll(() => readFileSync(join(dir, 'received.bin')).toString('hex')).toContain(scanned.toString('hex'));
  expect(pageErrors).toEqual([]);
});
