// A receipt printed again from the sales history: the sale as it stands now, with returned
// units and the replacements handed out in exchanges shown on their lines.
import { round2 } from './payment';
import { receiptNumberForSale, type Receipt, type ReceiptLine } from './receipt';
import { formatDateTime } from './dates';

export interface SaleItemRecord {
  product_name: string;
  variant_name: string;
  quantity: number;
  returned_quantity: number;
  price: number;
}

export interface SaleRecord {
  id: string;
  created_at: string;
  customer_name?: string | null;
  sales_rep_name?: string | null;
  payment_method: string;
  /** JSON: a split's amounts by tender, or a credit sale's {"paid", "tender"}. */
  payment_breakdown?: string | null;
  /** What a credit sale took at the till. */
  amount_paid?: number | null;
  status: string;
  subtotal: number;
  discount: number;
  vat: number;
  total_amount: number;
  items?: SaleItemRecord[] | null;
}

/** An item handed out in an exchange. */
export interface ReplacementRecord {
  product_name: string;
  variant_name: string;
  quantity: number;
  unit_price: number;
}

export interface StoreHeading {
  storeName: string;
  branchName?: string;
  logo?: string;
}

const REVISED_STATUSES = new Set(['Exchanged', 'Refunded', 'Partially Refunded']);
const BULLET = ' • ';

export function reprintLines(sale: SaleRecord, replacements: readonly ReplacementRecord[]): ReceiptLine[] {
  const lines: ReceiptLine[] = (sale.items ?? []).map((it) => {
    const returned = Math.max(0, it.returned_quantity);
    if (returned === 0) {
      return {
        name: it.product_name,
        variantName: it.variant_name || undefined,
        quantity: it.quantity,
        unitPrice: it.price,
        lineTotal: it.quantity * it.price,
      };
    }
    const kept = Math.max(0, it.quantity - returned);
    const variantName =
      `[SWAPPED -${returned}]` + (it.variant_name ? `${BULLET}${it.variant_name}` : '') + (kept > 0 ? ` (${kept} kept)` : '');
    return { name: it.product_name, variantName, quantity: kept, unitPrice: it.price, lineTotal: kept * it.price };
  });
  for (const r of replacements) {
    lines.push({
      name: r.product_name || 'Replacement Item',
      variantName: `[REPLACEMENT +${r.quantity}]` + (r.variant_name ? `${BULLET}${r.variant_name}` : ''),
      quantity: r.quantity,
      unitPrice: r.unit_price,
      lineTotal: r.quantity * r.unit_price,
    });
  }
  return lines;
}

function breakdownOf(text: string | null | undefined): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(text ?? '');
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/**
 * How the first receipt showed the payment: a split's amounts by tender, a credit sale's
 * part payment and the balance it left. Other sales show their tender word.
 */
export function reprintPayment(sale: SaleRecord): Pick<Receipt, 'paymentMethod' | 'breakdown' | 'amountPaid' | 'balanceDue'> {
  const method = sale.payment_method.trim().toLowerCase();
  const parts = breakdownOf(sale.payment_breakdown);
  if (method === 'split') {
    const breakdown: Record<string, number> = {};
    for (const tender of ['cash', 'card', 'transfer']) {
      const v = parts[tender];
      if (typeof v === 'number' && v > 0) breakdown[tender] = v;
    }
    return Object.keys(breakdown).length > 0 ? { paymentMethod: sale.payment_method, breakdown } : { paymentMethod: sale.payment_method };
  }
  if (method === 'account') {
    const paid = Math.max(0, sale.amount_paid ?? (typeof parts.paid === 'number' ? parts.paid : 0));
    const tender = typeof parts.tender === 'string' && parts.tender.trim() !== '' ? parts.tender.trim() : 'cash';
    return {
      paymentMethod: paid > 0 ? `part payment (${tender})` : 'on account',
      amountPaid: paid,
      balanceDue: Math.max(0, round2(sale.total_amount - paid)),
    };
  }
  return { paymentMethod: sale.payment_method };
}

export function reprintReceipt(
  sale: SaleRecord,
  replacements: readonly ReplacementRecord[],
  store: StoreHeading,
  formatDate: (iso: string) => string = formatDateTime,
): Receipt {
  const returnedValue = (sale.items ?? []).reduce((sum, it) => sum + Math.max(0, it.returned_quantity) * it.price, 0);
  const replacementValue = replacements.reduce((sum, r) => sum + r.quantity * r.unit_price, 0);
  const revised = REVISED_STATUSES.has(sale.status) || replacements.length > 0;
  return {
    ...store,
    number: receiptNumberForSale(sale.id),
    date: formatDate(sale.created_at),
    cashier: sale.sales_rep_name || undefined,
    customer: sale.customer_name || 'Walk-in Customer',
    lines: reprintLines(sale, replacements),
    subtotal: Math.max(0, sale.subtotal - returnedValue + replacementValue),
    discount: sale.discount,
    tax: sale.vat,
    total: Math.max(0, sale.total_amount + replacementValue - returnedValue),
    // After returns the first receipt's amounts no longer hold; the tender word is marked instead.
    ...(revised ? { paymentMethod: `${sale.payment_method} (REVISED)` } : reprintPayment(sale)),
  };
}
