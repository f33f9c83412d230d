import { describe, expect, it } from 'vitest';
import { barPattern, escapeHtml, formatNaira, receiptHtml, receiptNumberForSale, safeLogo, type Receipt } from './receipt';

const base: Receipt = {
  storeName: 'Mama Put',
  branchName: 'Ikeja',
  number: 'INV-3f2a9c1e',
  date: '14/12/2026, 10:00:00',
  cashier: 'ada',
  customer: 'Walk-in Customer',
  lines: [{ name: 'Jollof Rice', variantName: 'Large', quantity: 2, unitPrice: 1500, lineTotal: 3000 }],
  subtotal: 3000,
  discount: 0,
  tax: 225,
  total: 3225,
  paymentMethod: 'cash',
};

describe('receipt number', () => {
  it.each([
    ['3f2a9c1e-7b4d-4e8a-9c61-3f0d2a7b8e14', 'INV-3f2a9c1e'],
    ['INV-000123', 'INV-000123'],
    ['EXC-77aa', 'EXC-77aa'],
    ['abc', 'INV-abc'],
  ])('sale %s prints as %s', (id, number) => {
    expect(receiptNumberForSale(id)).toBe(number);
  });
});

describe('receipt page', () => {
  it('escapes every outside value so none becomes markup', () => {
    const html = receiptHtml({
      ...base,
      storeName: '<script>alert(1)</script>',
      customer: '"><img src=x onerror=alert(2)>',
      lines: [{ name: '<b>Rice</b>', variantName: "O'Neil & Co", quantity: 1, unitPrice: 1, lineTotal: 1 }],
    });
    expect(html).not.toContain('<script>alert');
    expect(html).not.toContain('<img src=x');
    expect(html).not.toContain('<b>Rice');
    expect(html).toContain('&lt;SCRIPT&gt;ALERT(1)&lt;/SCRIPT&gt;');
    expect(html).toContain('&lt;b&gt;Rice&lt;/b&gt;');
    expect(html).toContain('(O&#39;Neil &amp; Co)');
  });

  it.each([
    ['https://cdn.example.com/logo.png', true],
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['http://cdn.example.com/logo.png', false],
    ['javascript:alert(1)', false],
    ['data:text/html,<script>alert(1)</script>', false],
    ['  ', false],
  ])('logo %s used: %s', (logo, used) => {
    expect(safeLogo(logo) !== undefined).toBe(used);
    expect(receiptHtml({ ...base, logo }).includes('class="logo"')).toBe(used);
  });

  it('keeps the order and texts of the printed page', () => {
    const html = receiptHtml({ ...base, discount: 100, amountPaid: 300, balanceDue: 2925, paymentMethod: 'part payment (cash)' });
    const order = [
      'MAMA PUT',
      'BRANCH: IKEJA',
      'Receipt #:',
      'Date:',
      'Cashier:',
      'Customer:',
      'ITEM',
      'QTY',
      'PRICE',
      'TOTAL',
      'Jollof Rice',
      '(Large)',
      'Subtotal:',
      'Discount:',
      'VAT / Tax:',
      'TOTAL:',
      'Payment Method:',
      'PART PAYMENT (CASH)',
      'Amount Tendered:',
      'Balance Due:',
      '* INV-3f2a9c1e *',
      '*** THANK YOU FOR YOUR PATRONAGE ***',
      'Powered by Zentrel',
    ];
    let at = 0;
    for (const text of order) {
      const next = html.indexOf(text, at);
      expect(next, text).toBeGreaterThanOrEqual(at);
      at = next + text.length;
    }
    expect(html).toContain('-₦100');
    expect(html).not.toContain('Change Returned:');
  });

  it('a cash receipt shows the amount tendered and the change returned, even none', () => {
    for (const [paid, change] of [
      [5000, 750],
      [4250, 0],
    ] as const) {
      const html = receiptHtml({ ...base, paymentMethod: 'cash', amountPaid: paid, changeDue: change });
      expect(html).toMatch(new RegExp(`Amount Tendered:</span><span>${formatNaira(paid)}<`));
      expect(html).toMatch(new RegExp(`Change Returned:</span><span>${formatNaira(change)}<`));
    }
  });

  it('lists split tenders with an amount instead of the payment method', () => {
    const html = receiptHtml({ ...base, paymentMethod: 'split', breakdown: { cash: 600, card: 400, transfer: 0 } });
    expect(html).toContain('cash:');
    expect(html).toContain('card:');
    expect(html).not.toContain('transfer:');
    expect(html).not.toContain('Payment Method:');
  });

  it('omits discount and tax lines at 0', () => {
    const html = receiptHtml({ ...base, tax: 0 });
    expect(html).not.toContain('Discount:');
    expect(html).not.toContain('VAT / Tax:');
  });
});

describe('money and escaping', () => {
  it.each([
    [1000, '₦1,000'],
    [1234567.89, '₦1,234,568'],
    [0, '₦0'],
  ])('%d → %s', (v, text) => {
    expect(formatNaira(v)).toBe(text);
  });

  it('escapes the five special characters', () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  });
});

describe('bar pattern', () => {
  it('draws every edge position and skips inner positions where (c + 3p) is even', () => {
    const bars = barPattern('INV-3f2a9c1e');
    const positions = new Set(bars.map((b) => b.position));
    for (const p of [0, 1, 2, 52, 53, 54]) expect(positions.has(p)).toBe(true);
    const number = 'INV-3f2a9c1e';
    for (let p = 3; p < 52; p++) {
      const c = number.charCodeAt(p % number.length);
      expect(positions.has(p), `position ${p}`).toBe((c + 3 * p) % 2 !== 0);
    }
    for (const b of bars) {
      const c = number.charCodeAt(b.position % number.length);
      expect(b.wide).toBe((c + 7 * b.position) % 3 === 0);
    }
  });

  it.each([
    // "A" = 65 everywhere: odd inner positions are left blank.
    ['A', 30, [0, 1, 2, 4, 6, 8]],
    // An empty number counts as "A".
    ['', 30, [0, 1, 2, 4, 6, 8]],
  ])('%j gives %d bars starting %j', (number, count, first) => {
    const bars = barPattern(number);
    expect(bars).toHaveLength(count);
    expect(bars.slice(0, first.length).map((b) => b.position)).toEqual(first);
  });
});
