// What the customer display shows. Display events never hold up the till: a failure (no
// display, an older back end) is dropped.
import { isUnknownOperation } from '../api/app';
import { call } from '../api/client';

export type DisplayEventType = 'CART_UPDATE' | 'CART_CLEARED' | 'PAYMENT_PENDING' | 'SALE_COMPLETED';

// A program without a customer display says so once; the till stops asking until a reload.
let noDisplay = false;

export function sendDisplayEvent(type: DisplayEventType, payload?: unknown): void {
  if (noDisplay) return;
  call('SyncCustomerDisplayEvent', type, JSON.stringify(payload ?? {})).catch((err: unknown) => {
    if (isUnknownOperation(err)) noDisplay = true;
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
