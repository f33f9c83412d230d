// What the till tells the customer display: the cart as the display page reads it, and the
// events themselves. Every event goes to the back end (which feeds every display page) and,
// for display views that share this page's origin, to the browser channel and local storage.
import { SyncCustomerDisplayEvent } from '../api/app';
import type { CartLine } from '../pos/cart';
import type { CustomerLike, Totals } from '../pos/payment';

export type DisplayEvent = 'CART_UPDATE' | 'CART_CLEARED' | 'MODE_CHANGE' | 'THEME_CHANGE' | 'STORE_INFO_UPDATE';

export const DISPLAY_CHANNEL = 'pos_customer_display_channel';
export const LAST_EVENT_KEY = 'pos_last_display_event';

export interface DisplayCart {
  items: { product_id: number; variant_id: number; qty: number; unit_price: number; name: string; sku: string }[];
  subtotal: number;
  total: number;
  discount: number;
  tax: number;
  taxRate: number;
  customerName: string;
}

/** The cart as the display shows it; null for an empty cart. */
export function displayCart(lines: readonly CartLine[], totals: Totals, vatRate: number, customer: CustomerLike | null): DisplayCart | null {
  if (lines.length === 0) return null;
  return {
    items: lines.map((l) => ({
      product_id: l.productId,
      variant_id: l.variantId,
      qty: l.quantity,
      unit_price: l.price,
      name: l.variantName && l.variantName !== 'Default' ? `${l.name} - ${l.variantName}` : l.name,
      sku: l.sku,
    })),
    subtotal: totals.subtotal,
    total: totals.total,
    discount: totals.discount,
    tax: totals.vat,
    taxRate: vatRate,
    customerName: customer?.name ?? '',
  };
}

let channel: BroadcastChannel | null | undefined;

function postLocally(type: string, payload: unknown) {
  const event = { type, payload, timestamp: Date.now() };
  try {
    if (channel === undefined) channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(DISPLAY_CHANNEL) : null;
    channel?.postMessage(event);
    localStorage.setItem(LAST_EVENT_KEY, JSON.stringify(event));
  } catch {
    // A display view in this origin is a convenience; the back end's feed is the truth.
  }
}

/** Sends one event; a failure never reaches the till. */
export function sendToDisplay(type: DisplayEvent, payload?: unknown): Promise<void> {
  postLocally(type, payload ?? {});
  return SyncCustomerDisplayEvent(type, JSON.stringify(payload ?? {})).catch(() => {});
}
