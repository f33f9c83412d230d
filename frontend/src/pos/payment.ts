// Rules of the "Complete Sale" dialog: totals, which tenders may be used, and the payment
// text handed to CompleteSale. Pure functions, so every rule is checked by table tests.

export type TenderId = 'cash' | 'card' | 'transfer' | 'account' | 'split';
export type DepositTender = 'cash' | 'card' | 'transfer';
export type AccountMode = 'take' | 'hold';

/** Tenders offered, in the order the dialog shows them. */
export const TENDERS: ReadonlyArray<{ id: TenderId; label: string }> = [
  { id: 'cash', label: 'Cash' },
  { id: 'card', label: 'Card / POS' },
  { id: 'transfer', label: 'Transfer' },
  { id: 'account', label: 'On Account / Part Pay' },
  { id: 'split', label: 'Split Payment' },
];

export const ACCOUNT_HINT =
  'On Account (Credit) requires a registered customer with a valid phone number or email on file.';

/** What the dialog holds while the cashier chooses how the customer pays. */
export interface PaymentChoice {
  method: TenderId;
  /** Split amounts; blank counts as 0. */
  cash: string;
  card: string;
  transfer: string;
  /** Amount paid now on account (blank: bill the whole amount). */
  deposit: string;
  /** Cash handed over by the customer (blank: the exact total). */
  tendered: string;
  tender: DepositTender;
  accountMode: AccountMode;
}

export function initialChoice(method: TenderId = 'cash', accountAllowed = false): PaymentChoice {
  return {
    method: method === 'account' && !accountAllowed ? 'cash' : method,
    cash: '',
    card: '',
    transfer: '',
    deposit: '',
    tendered: '',
    tender: 'cash',
    accountMode: 'take',
  };
}

export const round2 = (n: number): number => Math.round((n + Number.EPSILON) * 100) / 100;

/** A typed amount; blank, junk and negative amounts count as 0. */
export function amount(text: string | number | undefined | null): number {
  const n = typeof text === 'number' ? text : Number(String(text ?? '').trim() || '0');
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export interface CartLineLike {
  price: number;
  quantity: number;
}

export interface Totals {
  subtotal: number;
  discount: number;
  net: number;
  vat: number;
  total: number;
}

export function computeTotals(lines: readonly CartLineLike[], cartDiscount: number, vatRate: number): Totals {
  const subtotal = round2(Math.max(0, lines.reduce((sum, l) => sum + l.price * l.quantity, 0)));
  const discount = round2(Math.min(Math.max(0, Number.isFinite(cartDiscount) ? cartDiscount : 0), subtotal));
  const net = round2(subtotal - discount);
  const vat = vatRate > 0 ? round2((net * vatRate) / 100) : 0;
  return { subtotal, discount, net, vat, total: round2(net + vat) };
}

export interface CustomerLike {
  id: number;
  name: string;
  phone?: string | null;
  email?: string | null;
}

/** Only a registered customer with a phone or an email may buy on account. */
export function accountEligible(customer: CustomerLike | null | undefined): boolean {
  if (!customer || !(customer.id > 0)) return false;
  const hasContact = (customer.phone ?? '').trim() !== '' || (customer.email ?? '').trim() !== '';
  return hasContact && !customer.name.toLowerCase().includes('guest');
}

export function splitSum(c: Pick<PaymentChoice, 'cash' | 'card' | 'transfer'>): number {
  return round2(amount(c.cash) + amount(c.card) + amount(c.transfer));
}

export function splitRemainder(c: PaymentChoice, total: number): number {
  return Math.max(0, round2(total - splitSum(c)));
}

/** Cash tendered beyond the total of a split: change handed back, taken off the cash part. */
export function splitChange(c: PaymentChoice, total: number): number {
  return Math.min(amount(c.cash), Math.max(0, round2(splitSum(c) - total)));
}

/** The cash the customer handed over: the typed amount, or the exact total when blank. */
export function cashTendered(c: Pick<PaymentChoice, 'tendered'>, total: number): number {
  return c.tendered.trim() === '' ? total : amount(c.tendered);
}

/** The change to hand back on a cash sale: what was tendered beyond the total. */
export function cashChange(c: Pick<PaymentChoice, 'tendered'>, total: number): number {
  return Math.max(0, round2(cashTendered(c, total) - total));
}

/**
 * Amounts a customer is likely to hand over for `total`: the exact total, then the next round
 * amount above it in steps of 500, 1,000 and 5,000 (a step further when a smaller step
 * already offers it).
 */
export function quickCashAmounts(total: number): number[] {
  const t = round2(Math.max(0, total));
  const out = [t];
  for (const step of [500, 1000, 5000]) {
    let next = (Math.floor(t / step) + 1) * step;
    while (out.includes(next)) next += step;
    out.push(next);
  }
  return out;
}

/** The refusal shown when the amount paid now on account already covers the total. */
export function takeAmountError(c: PaymentChoice, total: number): string | null {
  if (c.method !== 'account' || c.accountMode !== 'take') return null;
  const deposit = amount(c.deposit);
  if (deposit > 0 && deposit >= total - 0.01) {
    return `That covers the whole total — take it as a normal ${c.tender} sale instead.`;
  }
  return null;
}

/** Why the sale cannot be completed yet, or null when it can. */
export function blockReason(c: PaymentChoice, total: number, customer: CustomerLike | null | undefined): string | null {
  if (c.method === 'cash' && cashTendered(c, total) < total - 0.005) return 'The cash tendered does not cover the total.';
  if (c.method === 'split' && splitSum(c) < total - 0.01) return 'The split amounts do not cover the total yet.';
  // Only cash can be given back as change; the terminal refuses a split that does not add up.
  if (c.method === 'split' && round2(amount(c.card) + amount(c.transfer)) > total + 0.005) {
    return 'The card and transfer amounts come to more than the total.';
  }
  if (c.method === 'account') {
    if (!accountEligible(customer)) return ACCOUNT_HINT;
    return takeAmountError(c, total);
  }
  return null;
}

/**
 * The payment method text CompleteSale (or CreateLayaway) receives. A split's amounts add up
 * to the total: cash tendered beyond it is change and is left out of the cash part.
 */
export function paymentText(c: PaymentChoice, total?: number): string {
  if (c.method === 'split') {
    const cash = total === undefined ? amount(c.cash) : round2(amount(c.cash) - splitChange(c, total));
    return `split:${JSON.stringify({ cash, card: amount(c.card), transfer: amount(c.transfer) })}`;
  }
  if (c.method === 'account') {
    const paid = amount(c.deposit);
    if (c.accountMode === 'hold') return `layaway:${JSON.stringify({ paid, tender: c.tender })}`;
    if (paid > 0) return `account:${JSON.stringify({ paid, tender: c.tender })}`;
    return 'account';
  }
  return c.method;
}

/** How the payment is described on the receipt. */
export function paymentDescription(c: PaymentChoice): string {
  if (c.method === 'account') {
    const paid = amount(c.deposit);
    if (c.accountMode === 'hold') return paid > 0 ? `layaway deposit (${c.tender})` : 'layaway (no deposit)';
    return paid > 0 ? `part payment (${c.tender})` : 'on account';
  }
  return c.method;
}

const TENDER_WORDS: Record<string, string> = {
  cash: 'Cash',
  card: 'Card',
  transfer: 'Transfer',
  account: 'On Account',
  split: 'Split Payment',
};

/** The note shown for a few seconds after a sale: "✓ Sale Complete · Cash". */
export function saleCompleteNote(text: string): string {
  const word = text.split(':')[0] ?? '';
  const label = TENDER_WORDS[word] ?? (word ? word.charAt(0).toUpperCase() + word.slice(1) : '');
  return `✓ Sale Complete · ${label}`;
}

/** Receipt figures that depend on the tender: what was paid now and what is still owed. */
export function receiptPayment(
  c: PaymentChoice,
  total: number,
): { breakdown?: Record<DepositTender, number>; amountPaid?: number; changeDue?: number; balanceDue?: number } {
  if (c.method === 'cash') return { amountPaid: cashTendered(c, total), changeDue: cashChange(c, total) };
  if (c.method === 'split') {
    return { breakdown: { cash: amount(c.cash), card: amount(c.card), transfer: amount(c.transfer) } };
  }
  if (c.method === 'account') {
    const paid = amount(c.deposit);
    return { amountPaid: paid, balanceDue: Math.max(0, round2(total - paid)) };
  }
  return {};
}
