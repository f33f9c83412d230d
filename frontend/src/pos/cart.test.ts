import { describe, expect, it } from 'vitest';
import type { Product } from '../api/app';
import { activeCart, discountAmount, initialTill, keptCarts, linesFromHeld, openCartsJSON, tillReducer, toSaleItems, type TillAction } from './cart';

const rice: Product = {
  id: 1,
  name: 'Rice',
  slug: '',
  description: '',
  category: 'Food',
  base_price: 900,
  images: [],
  variants: [
    { id: 10, product_id: 1, name: 'Standard', sku: 'RICE', price: 1000, cost_price: 0, quantity: 5, track_inventory: true, is_available: true, updated_at: '', stock_counted_at: '' },
    { id: 11, product_id: 1, name: 'Large', sku: 'RICE-L', price: 0, cost_price: 0, quantity: 5, track_inventory: true, is_available: true, updated_at: '', stock_counted_at: '' },
  ],
};
const [std, large] = rice.variants!;
const run = (...actions: TillAction[]) => actions.reduce(tillReducer, initialTill());

describe('till carts', () => {
  it.each([
    { name: 'an amount', actions: [{ type: 'setDiscount', discount: 250 }], want: 250 },
    { name: '10 percent', actions: [{ type: 'setDiscount', discount: 10, percent: true }], want: 300 },
    { name: '12.5 percent', actions: [{ type: 'setDiscount', discount: 12.5, percent: true }], want: 375 },
    { name: 'a percentage above 100 stops at 100', actions: [{ type: 'setDiscount', discount: 150, percent: true }], want: 3000 },
    {
      name: 'a new figure keeps the chosen kind',
      actions: [{ type: 'setDiscount', discount: 10, percent: true }, { type: 'setDiscount', discount: 20 }],
      want: 600,
    },
    {
      name: 'back to an amount',
      actions: [{ type: 'setDiscount', discount: 10, percent: true }, { type: 'setDiscount', discount: 20, percent: false }],
      want: 20,
    },
  ] as { name: string; actions: TillAction[]; want: number }[])('a discount of $name on 3,000 comes to $want', ({ actions, want }) => {
    const s = run({ type: 'add', product: rice, variant: std! }, { type: 'setQuantity', variantId: 10, quantity: 3 }, ...actions);
    expect(discountAmount(activeCart(s), 3000)).toBe(want);
  });

  it('closes an empty tab, but never a tab with lines nor the last tab', () => {
    // Sale 1 has a line, Sale 2 is empty, Sale 3 is empty and open.
    const s = run({ type: 'add', product: rice, variant: std! }, { type: 'newTab' }, { type: 'newTab' });
    expect(tillReducer(s, { type: 'closeEmpty', id: 1 })).toBe(s);
    const closed = tillReducer(s, { type: 'closeEmpty', id: 3 });
    expect(closed.carts.map((c) => c.label)).toEqual(['Sale 1', 'Sale 2']);
    expect(closed.activeId).toBe(2);
    const alone = run({ type: 'closeEmpty', id: 1 });
    expect(alone.carts.map((c) => c.label)).toEqual(['Sale 1']);
  });

  it('adds one line per variant and counts repeats', () => {
    const s = run({ type: 'add', product: rice, variant: std! }, { type: 'add', product: rice, variant: std! }, { type: 'add', product: rice, variant: large! });
    expect(activeCart(s).lines.map((l) => [l.variantId, l.quantity, l.price, l.variantName])).toEqual([
      [10, 2, 1000, ''],
      [11, 1, 900, 'Large'], // no variant price: the product's base price
    ]);
    expect(toSaleItems(activeCart(s).lines)).toEqual([
      { product_id: 1, variant_id: 10, quantity: 2, price: 1000 },
      { product_id: 1, variant_id: 11, quantity: 1, price: 900 },
    ]);
  });

  it('changes quantity and price; a quantity of 0 removes the line', () => {
    let s = run({ type: 'add', product: rice, variant: std! }, { type: 'setQuantity', variantId: 10, quantity: 4 }, { type: 'setPrice', variantId: 10, price: 750 });
    expect(activeCart(s).lines[0]).toMatchObject({ quantity: 4, price: 750 });
    s = tillReducer(s, { type: 'setQuantity', variantId: 10, quantity: 0 });
    expect(activeCart(s).lines).toEqual([]);
  });

  it('numbers tabs "Sale 1", "Sale 2", ... and never reuses a number', () => {
    let s = run({ type: 'newTab' }, { type: 'newTab' });
    expect(s.carts.map((c) => c.label)).toEqual(['Sale 1', 'Sale 2', 'Sale 3']);
    expect(s.activeId).toBe(3);
    s = tillReducer(s, { type: 'close', id: 3 });
    s = tillReducer(s, { type: 'newTab' });
    expect(s.carts.map((c) => c.label)).toEqual(['Sale 1', 'Sale 2', 'Sale 4']);
    s = [1, 2, 4].reduce((st, id) => tillReducer(st, { type: 'close', id }), s);
    expect(s.carts.map((c) => c.label)).toEqual(['Sale 5']);
  });

  it('keeps each tab its own lines, discount and customer', () => {
    const s = run(
      { type: 'add', product: rice, variant: std! },
      { type: 'setDiscount', discount: 100 },
      { type: 'newTab' },
      { type: 'add', product: rice, variant: large! },
      { type: 'select', id: 1 },
    );
    expect(activeCart(s).discount).toBe(100);
    expect(activeCart(s).lines).toHaveLength(1);
    expect(s.carts[1]!.discount).toBe(0);
    const cleared = tillReducer(s, { type: 'clear', id: 1 });
    expect(activeCart(cleared)).toMatchObject({ label: 'Sale 1', lines: [], discount: 0 });
  });

  it('recalls a held cart into the empty tab, else into a new one, at the held prices', () => {
    const held = [{ product_id: 1, variant_id: 10, quantity: 2, price: 800 }, { product_id: 9, variant_id: 99, quantity: 1, price: 50 }];
    const lines = linesFromHeld(held, [rice]);
    expect(lines.map((l) => [l.name, l.price, l.quantity])).toEqual([
      ['Rice', 800, 2],
      ['Unknown Product', 50, 1],
    ]);
    expect(run({ type: 'load', lines }).carts).toHaveLength(1);
    const busy = run({ type: 'add', product: rice, variant: std! }, { type: 'load', lines });
    expect(busy.carts).toHaveLength(2);
    expect(activeCart(busy).lines).toEqual(lines);
  });
});

describe('kept carts', () => {
  it('come back after a reload beside a cart begun since, and only carts with lines are kept', () => {
    const before = run(
      { type: 'add', product: rice, variant: std! },
      { type: 'setDiscount', discount: 10, percent: true },
      { type: 'newTab' },
      { type: 'newTab' },
      { type: 'add', product: rice, variant: large!, quantity: 3 },
    );
    const json = openCartsJSON(before);
    expect(JSON.parse(json)).toHaveLength(2);

    const begun = run({ type: 'add', product: rice, variant: large! });
    const after = tillReducer(begun, { type: 'restore', carts: keptCarts(json) });
    expect(after.carts.map((c) => [c.label, c.lines.map((l) => l.quantity), c.discount, c.discountIsPercent ?? false])).toEqual([
      ['Sale 1', [1], 10, true],
      ['Sale 3', [3], 0, false],
      ['Sale 1', [1], 0, false],
    ]);
    expect(new Set(after.carts.map((c) => c.id)).size).toBe(3);
    expect(after.carts.every((c) => c.id < after.next)).toBe(true);
  });

  it.each([
    ['not JSON', '{'],
    ['not a list', '{"lines":[]}'],
    ['a line without a price', '[{"label":"x","lines":[{"productId":1,"variantId":2,"quantity":1}]}]'],
    ['a line of no units', '[{"label":"x","lines":[{"productId":1,"variantId":2,"quantity":0,"price":5}]}]'],
  ])('leave out %s', (_, json) => {
    expect(keptCarts(json)).toEqual([]);
  });
});
