// The till's open carts, one per tab. A pure reducer, so the screen stays thin and the
// rules (one line per variant, tabs numbered "Sale 1", "Sale 2", ...) are tested directly.
import type { Product, ProductVariant, SaleItemInput } from '../api/app';
import { round2, type CustomerLike } from './payment';

export interface CartLine {
  productId: number;
  variantId: number;
  name: string;
  variantName: string;
  sku: string;
  /** The unit price to charge (the cashier may change it). */
  price: number;
  quantity: number;
}

export interface Cart {
  id: number;
  label: string;
  lines: CartLine[];
  /** The discount as typed: an amount, or a percentage of the subtotal when `discountIsPercent`. */
  discount: number;
  discountIsPercent?: boolean;
  customer: CustomerLike | null;
}

export interface TillState {
  carts: Cart[];
  activeId: number;
  /** The running number of the next tab. */
  next: number;
}

export type TillAction =
  | { type: 'add'; product: Product; variant: ProductVariant; quantity?: number }
  | { type: 'setQuantity'; variantId: number; quantity: number }
  | { type: 'setPrice'; variantId: number; price: number }
  | { type: 'remove'; variantId: number }
  | { type: 'setDiscount'; discount: number; percent?: boolean }
  | { type: 'setCustomer'; customer: CustomerLike | null }
  | { type: 'newTab' }
  | { type: 'select'; id: number }
  | { type: 'close'; id: number }
  /** Closes a tab only when its cart is empty and another tab stays open. */
  | { type: 'closeEmpty'; id: number }
  | { type: 'clear'; id: number }
  | { type: 'load'; lines: CartLine[]; customer?: CustomerLike | null }
  | { type: 'restore'; carts: Cart[] };

const emptyCart = (n: number): Cart => ({ id: n, label: `Sale ${n}`, lines: [], discount: 0, customer: null });

export const initialTill = (): TillState => ({ carts: [emptyCart(1)], activeId: 1, next: 2 });

/** "Standard" and "Default" variants are the product itself and are not named on their own. */
export function variantLabel(name: string | null | undefined): string {
  const n = (name ?? '').trim();
  return n === '' || n === 'Standard' || n === 'Default' ? '' : n;
}

export function lineFor(product: Product, variant: ProductVariant, quantity = 1): CartLine {
  return {
    productId: product.id,
    variantId: variant.id,
    name: product.name,
    variantName: variantLabel(variant.name),
    sku: variant.sku,
    price: variant.price > 0 ? variant.price : product.base_price,
    quantity,
  };
}

export function activeCart(s: TillState): Cart {
  return s.carts.find((c) => c.id === s.activeId) ?? s.carts[0]!;
}

function updateActive(s: TillState, f: (c: Cart) => Cart): TillState {
  return { ...s, carts: s.carts.map((c) => (c.id === s.activeId ? f(c) : c)) };
}

export function tillReducer(s: TillState, a: TillAction): TillState {
  switch (a.type) {
    case 'add':
      return updateActive(s, (c) => {
        const qty = a.quantity ?? 1;
        const found = c.lines.find((l) => l.variantId === a.variant.id);
        const lines = found
          ? c.lines.map((l) => (l === found ? { ...l, quantity: l.quantity + qty } : l))
          : [...c.lines, lineFor(a.product, a.variant, qty)];
        return { ...c, lines };
      });
    case 'setQuantity':
      return updateActive(s, (c) => ({
        ...c,
        lines:
          a.quantity > 0
            ? c.lines.map((l) => (l.variantId === a.variantId ? { ...l, quantity: Math.floor(a.quantity) } : l))
            : c.lines.filter((l) => l.variantId !== a.variantId),
      }));
    case 'setPrice':
      return updateActive(s, (c) => ({
        ...c,
        lines: c.lines.map((l) => (l.variantId === a.variantId ? { ...l, price: Math.max(0, a.price) } : l)),
      }));
    case 'remove':
      return updateActive(s, (c) => ({ ...c, lines: c.lines.filter((l) => l.variantId !== a.variantId) }));
    case 'setDiscount':
      return updateActive(s, (c) => {
        const d = Math.max(0, Number.isFinite(a.discount) ? a.discount : 0);
        const percent = a.percent ?? c.discountIsPercent ?? false;
        return { ...c, discount: percent ? Math.min(100, d) : d, discountIsPercent: percent };
      });
    case 'setCustomer':
      return updateActive(s, (c) => ({ ...c, customer: a.customer }));
    case 'newTab':
      return { carts: [...s.carts, emptyCart(s.next)], activeId: s.next, next: s.next + 1 };
    case 'select':
      return s.carts.some((c) => c.id === a.id) ? { ...s, activeId: a.id } : s;
    case 'clear':
      return { ...s, carts: s.carts.map((c) => (c.id === a.id ? { ...emptyCart(c.id), label: c.label } : c)) };
    case 'close': {
      const rest = s.carts.filter((c) => c.id !== a.id);
      if (rest.length === 0) return { carts: [emptyCart(s.next)], activeId: s.next, next: s.next + 1 };
      const activeId = s.activeId === a.id ? rest[rest.length - 1]!.id : s.activeId;
      return { ...s, carts: rest, activeId };
    }
    case 'restore': {
      // Carts kept from before a reload or a sign-out come back beside any begun since.
      const begun = s.carts.filter((c) => c.lines.length > 0);
      if (a.carts.length === 0) return s;
      let next = s.next;
      const kept = a.carts.map((c) => ({ ...c, id: next++ }));
      const carts = [...kept, ...begun.map((c) => ({ ...c, id: next++ }))];
      return { carts, activeId: carts[0]!.id, next };
    }
    case 'closeEmpty': {
      const cart = s.carts.find((c) => c.id === a.id);
      if (!cart || cart.lines.length > 0 || s.carts.length < 2) return s;
      return tillReducer(s, { type: 'close', id: a.id });
    }
    case 'load': {
      // A recalled cart opens in the current tab when that is empty, else in a new one.
      const cur = activeCart(s);
      const target = cur.lines.length === 0 ? s : tillReducer(s, { type: 'newTab' });
      return updateActive(target, (c) => ({ ...c, lines: a.lines, customer: a.customer ?? null, discount: 0, discountIsPercent: false }));
    }
  }
}

/** The discount amount the back end receives for the cart: a percentage is taken of the subtotal. */
export function discountAmount(cart: Pick<Cart, 'discount' | 'discountIsPercent'>, subtotal: number): number {
  if (!cart.discountIsPercent) return cart.discount;
  return round2((Math.max(0, subtotal) * Math.min(100, Math.max(0, cart.discount))) / 100);
}

export function toSaleItems(lines: readonly CartLine[]): SaleItemInput[] {
  return lines.map((l) => ({ product_id: l.productId, variant_id: l.variantId, quantity: l.quantity, price: l.price }));
}

/** Rebuilds cart lines from held lines with what the catalogue says now. */
export function linesFromHeld(held: readonly SaleItemInput[], products: readonly Product[]): CartLine[] {
  const byVariant = new Map<number, { product: Product; variant: ProductVariant }>();
  for (const p of products) for (const v of p.variants ?? []) byVariant.set(v.id, { product: p, variant: v });
  return held.map((h) => {
    const found = byVariant.get(h.variant_id);
    if (found) return { ...lineFor(found.product, found.variant, h.quantity), price: h.price };
    return {
      productId: h.product_id,
      variantId: h.variant_id,
      name: 'Unknown Product',
      variantName: '',
      sku: '',
      price: h.price,
      quantity: h.quantity,
    };
  });
}

/** The open carts worth keeping (those with lines), as the back end stores them. */
export function openCartsJSON(s: TillState): string {
  return JSON.stringify(s.carts.filter((c) => c.lines.length > 0).map(({ label, lines, discount, discountIsPercent, customer }) => ({ label, lines, discount, discountIsPercent, customer })));
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Reads kept carts back; anything malformed is left out rather than breaking the till. */
export function keptCarts(json: string): Cart[] {
  let raw: unknown;
  try {
    raw = JSON.parse(json);
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const carts: Cart[] = [];
  for (const c of raw as Array<Record<string, unknown>>) {
    if (!c || typeof c !== 'object' || !Array.isArray(c.lines)) continue;
    const lines = (c.lines as Array<Record<string, unknown>>).filter(
      (l) => l && isNum(l.productId) && isNum(l.variantId) && isNum(l.price) && isNum(l.quantity) && l.quantity > 0,
    ) as unknown as CartLine[];
    if (lines.length === 0) continue;
    const customer = c.customer && typeof c.customer === 'object' ? (c.customer as CustomerLike) : null;
    carts.push({
      id: 0,
      label: typeof c.label === 'string' && c.label ? c.label : `Sale ${carts.length + 1}`,
      lines: lines.map((l) => ({ ...l, name: String(l.name ?? ''), variantName: String(l.variantName ?? ''), sku: String(l.sku ?? '') })),
      discount: isNum(c.discount) && c.discount > 0 ? c.discount : 0,
      discountIsPercent: c.discountIsPercent === true,
      customer,
    });
  }
  return carts;
}
