// The debtors tab's pure parts: what a repayment will record (the back end cuts an amount
// above the balance to it), its receipt, and the identity that makes a retried repayment
// land once. Checked by table tests.
import { round2 } from './payment';
import type { Receipt } from './receipt';

export type RepaymentTender = 'cash' | 'card' | 'transfer';

export const REPAYMENT_TENDERS: { value: RepaymentTender; label: string }[] = [
  { value: 'cash', label: 'Cash' },
  { value: 'card', label: 'Card / POS' },
  { value: 'transfer', label: 'Bank transfer' },
];

/** What a repayment of `amount` records against `outstanding`: never more than is owed. */
export function repaymentAmount(amount: number, outstanding: number): number {
  if (!Number.isFinite(amount) || amount <= 0) return 0;
  return round2(Math.min(amount, Math.max(outstanding, 0)));
}

/** A new identity for one repayment attempt; kept across retries until it is recorded. */
export function newRepaymentId(): string {
  return crypto.randomUUID();
}

export interface RecordedRepayment {
  reference: string;
  amount: number;
  payment_method: string;
  payment_date: string;
}

/** The customer's receipt for a repayment: what was paid, how, and what is still owed. */
export function repaymentReceipt(
  payment: RecordedRepayment,
  customer: string,
  outstandingBefore: number,
  store: Pick<Receipt, 'storeName' | 'branchName' | 'logo'>,
  heading: { date: string; cashier?: string },
): Receipt {
  const left = Math.max(0, round2(outstandingBefore - payment.amount));
  return {
    ...store,
    title: 'ACCOUNT REPAYMENT',
    number: payment.reference,
    date: heading.date,
    cashier: heading.cashier,
    customer,
    lines: [{ name: 'Payment on account', quantity: 1, unitPrice: payment.amount, lineTotal: payment.amount }],
    subtotal: payment.amount,
    discount: 0,
    tax: 0,
    total: payment.amount,
    paymentMethod: payment.payment_method,
    balanceDue: left,
  };
}
