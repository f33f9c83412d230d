// What a refund or an exchange in the sales history will do with money, shown before the
// cashier confirms, and the slip printed afterwards. The back end decides the figures (its
// answer is final); these follow its rules: returned goods are credited at what the customer
// paid for them (their price times the sale's total over its subtotal, so discount and VAT
// are shared out), money goes back only up to what the sale took in money less what earlier
// returns handed back, and on a credit sale the rest comes off what the customer owes.
// Pure functions, checked by table tests.
import type { Sale, SaleItem, SaleReturn } from '../api/app';
import { round2 } from './payment';
import { receiptNumberForSale, type Receipt } from './receipt';

export type RefundTender = 'cash' | 'card' | 'transfer';

type SaleLike = Pick<Sale, 'id' | 'payment_method' | 'payment_breakdown' | 'amount_paid' | 'subtotal' | 'total_amount'>;
type ReturnLike = Pick<SaleReturn, 'total_refund' | 'cash_refunded'>;

function breakdown(text: string): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(text || '{}');
    return v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function tenderWord(word: string): RefundTender | null {
  const w = word.trim().toLowerCase();
  if (w === 'cash') return 'cash';
  if (w === 'card' || w === 'pos') return 'card';
  if (w === 'transfer' || w === 'bank' || w === 'online') return 'transfer';
  return null;
}

/**
 * The tender the sale was paid in, which a refund goes back through unless the cashier picks
 * another: the sale's own; a split's largest part; a credit sale's part payment's tender; cash
 * when nothing else is known.
 */
export function saleTender(sale: Pick<Sale, 'payment_method' | 'payment_breakdown'>): RefundTender {
  const method = sale.payment_method.split(':')[0] ?? '';
  const own = tenderWord(method);
  if (own) return own;
  const parts = breakdown(sale.payment_breakdown);
  if (method.trim().toLowerCase() === 'split') {
    let best: RefundTender = 'cash';
    let most = 0;
    for (const t of ['cash', 'card', 'transfer'] as const) {
      const v = parts[t];
      if (typeof v === 'number' && v > most) {
        best = t;
        most = v;
      }
    }
    return best;
  }
  return (typeof parts.tender === 'string' && tenderWord(parts.tender)) || 'cash';
}

function onAccount(sale: Pick<Sale, 'payment_method'>): boolean {
  const m = sale.payment_method.trim().toLowerCase();
  return m.startsWith('account') || m.startsWith('layaway');
}

/** The money the sale took: a credit sale's part payment, else its total. */
export function moneyTaken(sale: Pick<Sale, 'payment_method' | 'amount_paid' | 'total_amount'>): number {
  return onAccount(sale) ? Math.max(0, sale.amount_paid) : Math.max(0, sale.total_amount);
}

export interface RefundPreview {
  /** What the returned goods are credited at. */
  credit: number;
  /** The money handed back now. */
  handBack: number;
  /** What comes off the customer's balance instead (credit sales). */
  offAccount: number;
}

/**
 * The money side of returning `quantities` (units by sale line ID) of a sale that has had
 * `earlier` returns. A return that takes the last units takes the rest of the total.
 */
export function refundPreview(
  sale: SaleLike,
  items: readonly Pick<SaleItem, 'id' | 'price' | 'quantity' | 'returned_quantity'>[],
  quantities: Readonly<Record<number, number>>,
  earlier: readonly ReturnLike[],
): RefundPreview {
  const gross = items.reduce((sum, i) => sum + i.price * (quantities[i.id] ?? 0), 0);
  const credited = earlier.reduce((sum, r) => sum + r.total_refund, 0);
  const emptied = items.every((i) => i.returned_quantity + (quantities[i.id] ?? 0) >= i.quantity);
  let credit = sale.subtotal > 0 ? round2((gross * sale.total_amount) / sale.subtotal) : round2(gross);
  if (sale.total_amount <= 0) credit = 0;
  else if (emptied && gross > 0) credit = Math.max(0, round2(sale.total_amount - credited));
  const handedBack = earlier.reduce((sum, r) => sum + r.cash_refunded, 0);
  const handBack = Math.max(0, Math.min(credit, round2(moneyTaken(sale) - handedBack)));
  return { credit, handBack, offAccount: onAccount(sale) ? round2(credit - handBack) : 0 };
}

/**
 * The exchange's difference: the replacements (with their own VAT) less the returned goods'
 * credit. Above 0 the customer pays it; below 0 the shop owes it.
 */
export function exchangeDifference(credit: number, replacementsNet: number, vatRate: number): number {
  const going = round2(replacementsNet + (vatRate > 0 ? (replacementsNet * vatRate) / 100 : 0));
  return round2(going - credit);
}

/** Says who pays whom after an exchange, from its difference. */
export function differenceText(difference: number, money: (n: number) => string): string {
  if (difference > 0.005) return `The customer pays ${money(difference)}`;
  if (difference < -0.005) return `Hand the customer ${money(-difference)}`;
  return 'No money changes hands';
}

/** The refund slip: the goods that came back, their credit, and the money handed back. */
export function refundSlip(
  sale: Pick<Sale, 'id' | 'customer_name'>,
  lines: readonly { name: string; variantName?: string; quantity: number; unitPrice: number }[],
  preview: RefundPreview,
  tender: string,
  store: Pick<Receipt, 'storeName' | 'branchName' | 'logo'>,
  heading: { date: string; cashier?: string },
): Receipt {
  const gross = round2(lines.reduce((sum, l) => sum + l.quantity * l.unitPrice, 0));
  const rows: Record<string, number> = {};
  if (preview.handBack > 0) rows[`handed back (${tender})`] = preview.handBack;
  if (preview.offAccount > 0) rows['off the account'] = preview.offAccount;
  return {
    ...store,
    title: 'REFUND SLIP',
    number: `RET-${receiptNumberForSale(sale.id).replace(/^INV-/, '')}`,
    date: heading.date,
    cashier: heading.cashier,
    customer: sale.customer_name || 'Walk-in Customer',
    lines: lines.map((l) => ({ ...l, lineTotal: round2(l.quantity * l.unitPrice) })),
    subtotal: gross,
    discount: Math.max(0, round2(gross - preview.credit)),
    tax: 0,
    total: preview.credit,
    paymentMethod: `refund (${tender})`,
    breakdown: rows,
  };
}
