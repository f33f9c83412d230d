// Rules of the sales history screen: paging, what a typed or scanned receipt number
// searches for, what is left to return on each line, and which after-sale actions a user
// is offered, and the list of items going out in an exchange. Pure functions, checked by
// table tests.
import type { SaleHistoryDetail, SaleItem, SaleReturn, SalesHistoryQuery } from '../api/app';
import type { Tile } from './catalogue';
import { round2 } from './payment';
import type { ReplacementRecord } from './reprint';

export const PAGE_SIZE = 50;

export interface HistoryFilters {
  /** A receipt number ("INV-2f1e0d9c", "EXC-…") or any part of a sale's ID. */
  search: string;
  startDate: string;
  endDate: string;
}

/**
 * The part of a sale's ID to search for. A printed receipt number is "INV-" and the first
 * eight characters of the sale's ID, so that prefix is dropped; exchange sales keep "EXC-",
 * which is part of their ID.
 */
export function orderFragment(search: string): string {
  const t = search.trim();
  return /^inv-/i.test(t) ? t.slice(4) : t;
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

/** The back end's query for one page (pages count from 0). Dates that are not days are left out. */
export function historyQuery(f: HistoryFilters, page: number, pageSize = PAGE_SIZE): SalesHistoryQuery {
  return {
    orderId: orderFragment(f.search),
    customerId: 0,
    salesRepId: 0,
    startDate: DAY.test(f.startDate) ? f.startDate : '',
    endDate: DAY.test(f.endDate) ? f.endDate : '',
    branchId: 0,
    terminalId: '',
    limit: pageSize,
    offset: Math.max(0, page) * pageSize,
  };
}

/** Number of pages for `total` sales, at least 1. */
export function pageCount(total: number, pageSize = PAGE_SIZE): number {
  return Math.max(1, Math.ceil(Math.max(0, total) / pageSize));
}

/** "1–50 of 120", or "No sales" when there are none. */
export function pageLabel(page: number, shown: number, total: number, pageSize = PAGE_SIZE): string {
  if (total <= 0 || shown <= 0) return 'No sales';
  const first = page * pageSize + 1;
  return `${first}–${first + shown - 1} of ${total}`;
}

/** Units of a line that can still come back. */
export function remaining(item: Pick<SaleItem, 'quantity' | 'returned_quantity'>): number {
  return Math.max(0, item.quantity - Math.max(0, item.returned_quantity));
}

/** Every item handed out in the sale's exchanges, for the reprint. */
export function replacementsOf(detail: SaleHistoryDetail): ReplacementRecord[] {
  return (detail.returns ?? []).flatMap((r) =>
    (r.replacement_items ?? []).map((x) => ({
      product_name: x.product_name,
      variant_name: x.variant_name,
      quantity: x.quantity,
      unit_price: x.unit_price,
    })),
  );
}

/** One item going out in an exchange. */
export interface Replacement {
  variantId: number;
  label: string;
  price: number;
  quantity: number;
}

/**
 * The exchange's list with `quantity` more of the tile's variant: a variant already listed
 * gets the units added, a new one goes at the end. Sold-out items are refused with the reason.
 */
export function addReplacement(list: readonly Replacement[], tile: Tile, quantity: number): Replacement[] | string {
  if (tile.soldOut) return `${tile.title} is sold out`;
  if (!Number.isInteger(quantity) || quantity < 1) return 'Enter how many units go out';
  const at = list.findIndex((r) => r.variantId === tile.variant.id);
  if (at >= 0) return list.map((r, i) => (i === at ? { ...r, quantity: r.quantity + quantity } : r));
  const price = tile.variant.price > 0 ? tile.variant.price : tile.product.base_price;
  return [...list, { variantId: tile.variant.id, label: tile.subtitle ? `${tile.title} (${tile.subtitle})` : tile.title, price, quantity }];
}

export function replacementsTotal(list: readonly Replacement[]): number {
  return round2(list.reduce((sum, r) => sum + r.price * r.quantity, 0));
}

const VOID_ROLES = new Set(['Manager', 'Super Admin', 'Admin']);
const SETTLED = new Set(['voided', 'refunded']);

export interface SaleActions {
  /** A full refund, and partial refunds and exchanges: offered while something is left to return. */
  refund: boolean;
  returnItems: boolean;
  /** The user may not refund ("sales:refund"), so the form asks for an authoriser's PIN first. */
  needsPin: boolean;
  /** Void: only a sale nothing was returned from. */
  void: boolean;
  /** Only managers and admins void on their own; anyone else brings a manager's PIN. */
  voidNeedsPin: boolean;
}

/**
 * What the history offers for a sale. `canRefund` is the user's "sales:refund"; `roleName`
 * is undefined while the terminal has no staff sign-in. The back end checks every one of
 * these again; this only spares the cashier buttons that would be refused.
 */
export function saleActions(status: string, anyLeft: boolean, canRefund: boolean, roleName: string | undefined | null): SaleActions {
  const s = status.trim().toLowerCase();
  const open = !SETTLED.has(s) && anyLeft;
  const untouched = s === 'completed' || s === '';
  return {
    refund: open,
    returnItems: open,
    needsPin: !canRefund,
    void: untouched,
    voidNeedsPin: untouched && roleName !== undefined && !VOID_ROLES.has(roleName ?? ''),
  };
}

/** Badge colour of each sale status. */
export const STATUS_COLOUR: Readonly<Record<string, string>> = {
  Completed: 'teal',
  Voided: 'gray',
  Refunded: 'red',
  'Partially Refunded': 'orange',
  Exchanged: 'violet',
};

/**
 * One line of a sale's returns, saying once who got what. A refund names the money handed
 * back; an exchange's credit went toward its replacement, and only money that left the
 * drawer besides is named (what the customer paid or got is the exchange's own sale).
 */
export function returnSummary(
  r: Pick<SaleReturn, 'total_refund' | 'cash_refunded' | 'payment_method'> & { replacement_items?: readonly unknown[] | null },
  money: (n: number) => string,
): string {
  const exchange = (r.replacement_items ?? []).length > 0;
  if (exchange) {
    const back = r.cash_refunded > 0 ? `, ${money(r.cash_refunded)} handed back (${r.payment_method})` : '';
    return `exchanged: ${money(r.total_refund)} credited toward the replacement${back}`;
  }
  if (r.cash_refunded > 0) return `refunded ${money(r.total_refund)}, ${money(r.cash_refunded)} handed back (${r.payment_method})`;
  return `refunded ${money(r.total_refund)}, taken off what the customer owes`;
}
