// Till speed with a large catalogue (100,000 variants): first load of the till screen, one
// keystroke in the product search, and frame times while the grid scrolls. Prints figures;
// asserts nothing about time. Runs only when asked:
//
//   ZENTREL_BENCH=1 ZENTREL_BIN=../build/src/zentrel npx playwright test bench
import { test, type Page } from '@playwright/test';
import { openApp, signIn, startServer, stopServer, type Server } from './server';

const PRODUCTS = 10_000;
const VARIANTS_EACH = 10;

let server: Server;

test.skip(!process.env.ZENTREL_BENCH, 'set ZENTREL_BENCH=1 to run the benchmark');
test.describe.configure({ mode: 'serial', timeout: 30 * 60_000 });

test.beforeAll(async () => {
  server = await startServer();
});

test.afterAll(async () => {
  await stopServer();
});

/** Adds the catalogue through the signed-in page, four calls at a time. */
async function seed(page: Page) {
  await page.evaluate(
    async ({ products, variantsEach }) => {
      const call = async (op: string, args: unknown[]) => {
        const res = await fetch(`/rpc/${op}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
        if (!res.ok) throw new Error(`${op}: HTTP ${res.status} ${await res.text()}`);
      };
      let next = 0;
      const worker = async () => {
        for (let i = next++; i < products; i = next++) {
          const variants = Array.from({ length: variantsEach }, (_, v) => ({
            name: `Size ${v + 1}`,
            sku: `B${String(i).padStart(5, '0')}-${v}`,
            price: 100 + ((i * 7 + v) % 900),
            cost_price: 50,
            quantity: 5 + (i % 20),
            track_inventory: true,
            is_available: (i + v) % 13 !== 0,
          }));
          await call('CreateProductFull', [`Item ${i} ${['Rice', 'Beans', 'Soap', 'Tee', 'Juice'][i % 5]}`, `Cat ${i % 25}`, 100, '', '', [], variants]);
        }
      };
      await Promise.all(Array.from({ length: 4 }, worker));
    },
    { products: PRODUCTS, variantsEach: VARIANTS_EACH },
  );
}

test('till with 100,000 variants', async ({ page }) => {
  await page.setViewportSize({ width: 1366, height: 768 });
  await openApp(page, server, '/diagnostics');
  await signIn(page);
  const seeded = Date.now();
  await seed(page);
  console.log(`seeded ${PRODUCTS * VARIANTS_EACH} variants in ${((Date.now() - seeded) / 1000).toFixed(1)} s`);

  // First load: a fresh page on the till, from navigation to the first tiles on screen.
  // The seeding page is left first, so that nothing of it (its event stream still handing
  // it thousands of stock events) holds up the till's own first load.
  await page.goto('about:blank');
  await page.goto(`${server.origin}/#/pos`);
  // Checked on every frame, so the figure is the frame the tiles appeared in.
  const shown = await page.waitForFunction(() => document.querySelector('[data-testid="product-tile"]') && performance.now(), null, {
    polling: 'raf',
    timeout: 60_000,
  });
  const firstTiles = (await shown.jsonValue()) as number;
  const catalogue = await page.evaluate(() => {
    const e = performance.getEntriesByType('resource').find((r) => r.name.endsWith('/rpc/GetTillCatalogue')) as PerformanceResourceTiming | undefined;
    return e ? { ms: e.responseEnd - e.startTime, start: e.startTime, bytes: e.transferSize } : null;
  });
  const timeline = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming;
    const calls = (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
      .filter((r) => /\/rpc\/|\/assets\//.test(r.name))
      .map((r) => `${r.name.split('/').pop()} ${r.startTime.toFixed(0)}-${r.responseEnd.toFixed(0)}`);
    return `page requested ${nav.requestStart.toFixed(0)} ms, received ${nav.responseEnd.toFixed(0)} ms, DOMContentLoaded ${nav.domContentLoadedEventEnd.toFixed(0)} ms; ${calls.join(', ')}`;
  });
  console.log(`timeline: ${timeline}`);
  console.log(
    `first load of the till: ${firstTiles.toFixed(0)} ms from navigation to the first tiles` +
      (catalogue ? ` (catalogue request ${catalogue.ms.toFixed(0)} ms, ${(catalogue.bytes / 1e6).toFixed(1)} MB)` : ''),
  );

  // One keystroke: from the input event to the next painted frame after React has
  // re-rendered the grid (a search whose first rows look the same still changes the grid's
  // height, an attribute).
  const keystrokes = await page.evaluate(async () => {
    const input = document.querySelector<HTMLInputElement>('[data-testid="product-search"]')!;
    const grid = document.querySelector('[data-testid="product-grid"]')!;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    const times: number[] = [];
    // Each search shows a different set, so each one changes the grid.
    for (const text of ['rice', 'beans', 'soap', 'juice', 'tee', 'item 42', 'b04200', 'size 3']) {
      const t0 = performance.now();
      const changed = new Promise<void>((resolve) => {
        const obs = new MutationObserver(() => {
          obs.disconnect();
          resolve();
        });
        obs.observe(grid, { childList: true, subtree: true, characterData: true, attributes: true });
        setTimeout(() => {
          obs.disconnect();
          resolve();
        }, 5000);
      });
      setValue.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await changed;
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      times.push(performance.now() - t0);
    }
    return times;
  });
  console.log(`search keystroke to results (ms): ${keystrokes.map((t) => t.toFixed(1)).join(', ')}; worst ${Math.max(...keystrokes).toFixed(1)}`);

  await page.getByTestId('product-search').fill('');
  const frames = await page.evaluate(async () => {
    const grid = document.querySelector<HTMLElement>('[data-testid="product-grid"]')!;
    const gaps: number[] = [];
    let last = performance.now();
    const end = last + 3000;
    while (performance.now() < end) {
      grid.scrollTop += 400;
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    gaps.sort((a, b) => a - b);
    return { frames: gaps.length, worst: gaps[gaps.length - 1], p95: gaps[Math.floor(gaps.length * 0.95)] };
  });
  console.log(`scrolling the grid: ${frames.frames} frames, 95th percentile ${frames.p95.toFixed(1)} ms, worst ${frames.worst.toFixed(1)} ms`);
});
