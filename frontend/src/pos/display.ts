// What the customer display shows. Display events never hold up the till: a failure (no
// display, an older back end) is dropped.
import { call } from '../api/client';

export type DisplayEventType = 'CART_UPDATE' | 'CART_CLEARED' | 'PAYMENT_PENDING' | 'SALE_COMPLETED';

export function sendDisplayEvent(type: DisplayEventType, payload?: unknown): void {
  call('SyncCustomerDisplayEvent', type, JSON.stringify(payload ?? {})).catch(() => {});
}

/** The display's note of a completed sale. */
export function saleCompletedEvent(total: number, itemsCount: number, now = new Date()) {
  return {
    receiptNumber: `REC-${String(now.getTime()).slice(-6)}`,
    total,
    itemsCount,
    timestamp: now.toISOString(),
  };
}
