import { describe, expect, it } from 'vitest';
import {
  ACCOUNT_HINT,
  accountEligible,
  blockReason,
  cashChange,
  computeTotals,
  initialChoice,
  paymentDescription,
  paymentText,
  quickCashAmounts,
  receiptPayment,
  saleCompleteNote,
  splitRemainder,
  TENDERS,
  type PaymentChoice,
} from './payment';
import { ScanDetector } from './scanner';

const choice = (over: Partial<PaymentChoice>): PaymentChoice => ({ ...initialChoice(), ...over });
const registered = { id: 7, name: 'Bola Ade', phone: '0803', email: '' };

describe('totals', () => {
  it.each([
    { lines: [{ price: 1000, quantity: 2 }, { price: 500, quantity: 1 }], discount: 500, rate: 7.5, want: { subtotal: 2500, discount: 500, net: 2000, vat: 150, total: 2150 } },
    { lines: [{ price: 1000, quantity: 1 }], discount: 5000, rate: 7.5, want: { subtotal: 1000, discount: 1000, net: 0, vat: 0, total: 0 } },
    { lines: [{ price: 1000, quantity: 1 }], discount: -50, rate: 0, want: { subtotal: 1000, discount: 0, net: 1000, vat: 0, total: 1000 } },
    { lines: [{ price: 333.333, quantity: 3 }], discount: 0, rate: 7.5, want: { subtotal: 1000, discount: 0, net: 1000, vat: 75, total: 1075 } },
    { lines: [{ price: 19.99, quantity: 1 }], discount: 0, rate: 7.5, want: { subtotal: 19.99, discount: 0, net: 19.99, vat: 1.5, total: 21.49 } },
    { lines: [], discount: 100, rate: 7.5, want: { subtotal: 0, discount: 0, net: 0, vat: 0, total: 0 } },
  ])('$lines.length lines, discount $discount, VAT $rate%', ({ lines, discount, rate, want }) => {
    expect(computeTotals(lines, discount, rate)).toEqual(want);
  });
});

describe('tenders', () => {
  it('are offered in their fixed order', () => {
    expect(TENDERS.map((t) => `${t.id}=${t.label}`)).toEqual([
      'cash=Cash',
      'card=Card / POS',
      'transfer=Transfer',
      'account=On Account / Part Pay',
      'split=Split Payment',
    ]);
  });

  it('a dialog opened on account for a customer who may not use it starts on cash', () => {
    expect(initialChoice('account', false).method).toBe('cash');
    expect(initialChoice('account', true).method).toBe('account');
  });
});

describe('who may buy on account', () => {
  it.each([
    { name: 'registered with a phone', c: registered, ok: true },
    { name: 'registered with only an email', c: { id: 3, name: 'Ada', phone: ' ', email: 'ada@x.ng' }, ok: true },
    { name: 'no customer', c: null, ok: false },
    { name: 'walk-in (id 0)', c: { id: 0, name: 'Walk-in', phone: '0803' }, ok: false },
    { name: 'no phone or email', c: { id: 3, name: 'Ada', phone: '  ', email: '' }, ok: false },
    { name: '"guest" in the name, any case', c: { id: 3, name: 'Hotel GuEsT 4', phone: '0803' }, ok: false },
  ])('$name → $ok', ({ c, ok }) => {
    expect(accountEligible(c)).toBe(ok);
    expect(blockReason(choice({ method: 'account' }), 1000, c)).toBe(ok ? null : ACCOUNT_HINT);
  });
});

describe('split', () => {
  it.each([
    { cash: '500', card: '400', transfer: '', total: 1000, remainder: 100, allowed: false },
    { cash: '600', card: '400', transfer: '', total: 1000, remainder: 0, allowed: true },
    { cash: '999.995', card: '', transfer: '', total: 1000, remainder: 0, allowed: true },
    { cash: '', card: '', transfer: 'abc', total: 50, remainder: 50, allowed: false },
    { cash: '2000', card: '', transfer: '', total: 1000, remainder: 0, allowed: true },
    { cash: '100', card: '1200', transfer: '', total: 1000, remainder: 0, allowed: false },
  ])('$cash + $card + $transfer of $total', ({ cash, card, transfer, total, remainder, allowed }) => {
    const c = choice({ method: 'split', cash, card, transfer });
    expect(splitRemainder(c, total)).toBe(remainder);
    expect(blockReason(c, total, null) === null).toBe(allowed);
  });
});

describe('payment text and description', () => {
  it.each([
    { c: { method: 'cash' as const }, text: 'cash', description: 'cash' },
    { c: { method: 'card' as const }, text: 'card', description: 'card' },
    { c: { method: 'transfer' as const }, text: 'transfer', description: 'transfer' },
    { c: { method: 'split' as const, cash: '600', card: '400' }, text: 'split:{"cash":600,"card":400,"transfer":0}', description: 'split' },
    { c: { method: 'account' as const }, text: 'account', description: 'on account' },
    { c: { method: 'account' as const, deposit: '300' }, text: 'account:{"paid":300,"tender":"cash"}', description: 'part payment (cash)' },
    { c: { method: 'account' as const, deposit: '300', tender: 'card' as const }, text: 'account:{"paid":300,"tender":"card"}', description: 'part payment (card)' },
    { c: { method: 'account' as const, accountMode: 'hold' as const, deposit: '200', tender: 'transfer' as const }, text: 'layaway:{"paid":200,"tender":"transfer"}', description: 'layaway deposit (transfer)' },
    { c: { method: 'account' as const, accountMode: 'hold' as const }, text: 'layaway:{"paid":0,"tender":"cash"}', description: 'layaway (no deposit)' },
  ])('$text', ({ c, text, description }) => {
    expect(paymentText(choice(c))).toBe(text);
    expect(paymentDescription(choice(c))).toBe(description);
  });

  it.each([
    { cash: '2000', card: '', transfer: '', total: 1000, text: 'split:{"cash":1000,"card":0,"transfer":0}' },
    { cash: '500', card: '700', transfer: '', total: 1075, text: 'split:{"cash":375,"card":700,"transfer":0}' },
    { cash: '600', card: '400', transfer: '', total: 1000, text: 'split:{"cash":600,"card":400,"transfer":0}' },
  ])('a split sent for $total adds up to it: $text', ({ cash, card, transfer, total, text }) => {
    expect(paymentText(choice({ method: 'split', cash, card, transfer }), total)).toBe(text);
  });

  it('refuses a part payment that covers the whole total, naming the tender', () => {
    const c = choice({ method: 'account', deposit: '999.99', tender: 'transfer' });
    expect(blockReason(c, 1000, registered)).toBe('That covers the whole total — take it as a normal transfer sale instead.');
    expect(blockReason(choice({ method: 'account', deposit: '900' }), 1000, registered)).toBeNull();
    // A layaway deposit may be anything.
    expect(blockReason(choice({ method: 'account', accountMode: 'hold', deposit: '1000' }), 1000, registered)).toBeNull();
  });

  it('an account receipt shows the amount paid now and the balance due', () => {
    expect(receiptPayment(choice({ method: 'account', deposit: '300' }), 1000)).toEqual({ amountPaid: 300, balanceDue: 700 });
    expect(receiptPayment(choice({ method: 'split', cash: '600', card: '400' }), 1000)).toEqual({
      breakdown: { cash: 600, card: 400, transfer: 0 },
    });
  });

  it.each([
    { tendered: '', paid: 1000, change: 0 },
    { tendered: '1000', paid: 1000, change: 0 },
    { tendered: '1500', paid: 1500, change: 500 },
    { tendered: '5000.50', paid: 5000.5, change: 4000.5 },
  ])('cash tendered "$tendered" of 1000: the receipt shows $paid tendered and $change change', ({ tendered, paid, change }) => {
    expect(receiptPayment(choice({ method: 'cash', tendered }), 1000)).toEqual({ amountPaid: paid, changeDue: change });
    expect(cashChange({ tendered }, 1000)).toBe(change);
    expect(blockReason(choice({ method: 'cash', tendered }), 1000, null)).toBeNull();
  });

  it('refuses cash that does not cover the total', () => {
    expect(blockReason(choice({ method: 'cash', tendered: '999' }), 1000, null)).toBe('The cash tendered does not cover the total.');
  });

  it.each([
    { total: 4250, want: [4250, 4500, 5000, 10000] },
    { total: 5000, want: [5000, 5500, 6000, 10000] },
    { total: 120.5, want: [120.5, 500, 1000, 5000] },
    { total: 900, want: [900, 1000, 2000, 5000] },
    { total: 0, want: [0, 500, 1000, 5000] },
  ])('quick cash for $total', ({ total, want }) => {
    expect(quickCashAmounts(total)).toEqual(want);
  });

  it.each([
    ['cash', '✓ Sale Complete · Cash'],
    ['card', '✓ Sale Complete · Card'],
    ['transfer', '✓ Sale Complete · Transfer'],
    ['account', '✓ Sale Complete · On Account'],
    ['account:{"paid":300,"tender":"cash"}', '✓ Sale Complete · On Account'],
    ['split:{"cash":600,"card":400,"transfer":0}', '✓ Sale Complete · Split Payment'],
    ['voucher', '✓ Sale Complete · Voucher'],
  ])('note after %s', (text, note) => {
    expect(saleCompleteNote(text)).toBe(note);
  });
});

describe('barcode scanner', () => {
  const feed = (d: ScanDetector, keys: string[], start: number, gap: number) =>
    keys.map((k, i) => d.key(k, start + i * gap));

  it.each([
    { name: 'fast burst ending in Enter', keys: [...'SKU-001', 'Enter'], gap: 10, want: 'SKU-001' },
    { name: 'human typing speed', keys: [...'SKU-001', 'Enter'], gap: 150, want: null },
    { name: 'too short', keys: [...'AB1', 'Enter'], gap: 10, want: null },
    { name: 'Enter after a pause', keys: [...'SKU-001'], gap: 10, want: null, lateEnter: true },
  ])('$name', ({ keys, gap, want, lateEnter }) => {
    const d = new ScanDetector();
    const results = feed(d, keys, 1000, gap);
    const last = lateEnter ? d.key('Enter', 1000 + keys.length * gap + 500) : results[results.length - 1];
    expect(last).toBe(want);
  });

  it('a slow first key then a fast burst still reads the burst only', () => {
    const d = new ScanDetector();
    d.key('x', 0);
    const results = feed(d, [...'12345678', 'Enter'], 1000, 5);
    expect(results[results.length - 1]).toBe('12345678');
  });
});
