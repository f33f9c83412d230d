import { describe, expect, it, vi } from 'vitest';
import { poleAmount, poleEventFor, poleEventShown, showPoleDisplayPayment, type PoleState } from './poleDisplay';

vi.mock('../api/app', () => ({ UpdatePoleDisplayState: vi.fn(() => Promise.resolve('')) }));

const bread = { name: 'Bread', price: 500, quantity: 1 };
const milk = { name: 'Milk', variantName: '1L', price: 1200, quantity: 1 };
const state = (lines: PoleState['lines'], paying = false): PoleState => {
  const subtotal = lines.reduce((s, l) => s + l.price * l.quantity, 0);
  return { lines, subtotal, total: subtotal, paying };
};

describe('pole display events', () => {
  it('follows the till through a sale', () => {
    const empty = state([]);
    const one = state([bread]);
    const two = state([bread, milk]);
    const fewer = state([{ ...bread, quantity: 1 }]);
    const cases: [string, PoleState | null, PoleState, ReturnType<typeof poleEventFor>][] = [
      ['nothing yet', null, empty, null],
      ['first item', empty, one, { event: 'item_scan', label: 'Bread', amount: '500.00', total: '500.00' }],
      ['second item with its variant', one, two, { event: 'item_scan', label: 'Milk 1L', amount: '1,200.00', total: '1,700.00' }],
      ['an item removed', two, fewer, { event: 'subtotal', label: '1', amount: '', total: '500.00' }],
      ['payment starts', two, state([bread, milk], true), { event: 'total_due', label: '', amount: '', total: '1,700.00' }],
      ['still paying', state([bread], true), state([bread], true), null],
      ['sale done, cart empty', state([bread], true), empty, { event: 'idle', label: '', amount: '', total: '' }],
      ['unchanged', one, one, null],
    ];
    for (const [what, prev, next, want] of cases) expect(poleEventFor(prev, next), what).toEqual(want);
  });

  it('keeps what was paid on show until the next item', () => {
    const idle = { event: 'idle', label: '', amount: '', total: '' } as const;
    const scan = { event: 'item_scan', label: 'Bread', amount: '500.00', total: '500.00' } as const;
    expect(poleEventShown(idle)).toBe(true);
    showPoleDisplayPayment(1000, 500);
    expect(poleEventShown(idle)).toBe(false); // the paid cart empties
    expect(poleEventShown(scan)).toBe(true);
    expect(poleEventShown(idle)).toBe(true); // a cart emptied without a sale
  });

  it('writes amounts as plain grouped numbers', () => {
    expect(poleAmount(1234567.5)).toBe('1,234,567.50');
    expect(poleAmount(Number.NaN)).toBe('0.00');
  });
});
