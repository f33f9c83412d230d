// What the customer display shows. Display events never hold up the till: a failure (no
// display, an older back end) is dropped.
import { HasOperation } from '../api/app';
import { call } from '../api/client';

export type DisplayEventType = 'CART_UPDATE' | 'CART_CLEARED' | 'PAYMENT_PENDING' | 'SALE_COMPLETED';

// Whether the program has a customer display, asked once; events go out in the order sent.
let hasDisplay: Promise<boolean> | null = null;

export function sendDisplayEvent(type: DisplayEventType, payload?: unknown): void {
  hasDisplay ??= HasOperation('SyncCustomerDisplayEvent').catch(() => {
    hasDisplay = null; // asked again with the next event
    return false;
  });
  void hasDisplay.then((yes) => {
    if (yes) call('SyncCustomerDisplayEvent', type, JSON.stringify(payload ?? {})).catch(() => {});
  });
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
