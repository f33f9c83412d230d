/** Layaways as the history screen shows them: the rows and detail the back end answers, and the rules of its forms. */

export interface LayawayRow {
  id: number;
  reference: string;
  branch_id: number;
  customer_id: number;
  customer_name: string;
  customer_phone: string;
  customer_email: string;
  status: string;
  total_amount: number;
  amount_paid: number;
  balance: number;
  item_count: number;
  item_summary: string;
  days_open: number;
  created_at: string;
}

export interface LayawayDetail {
  id: number;
  reference: string;
  status: string;
  customer_name: string;
  customer_phone: string;
  customer_email: string;
  subtotal: number;
  discount: number;
  vat: number;
  total: number;
  paid: number;
  balance: number;
  items: { name: string; sku: string; quantity: number; price: number; line_total: number }[];
  payments: { date: string; amount: number; method: string; reference: string; is_deposit: boolean }[];
  cancel_reason: string;
  cancel_refunded: number;
  cancel_forfeited: number;
  completed_sale_id: string;
}

export const LAYAWAY_STATUSES = [
  { value: 'active', label: 'Active' },
  { value: 'completed', label: 'Completed' },
  { value: 'cancelled', label: 'Cancelled' },
  { value: 'all', label: 'All' },
];

export const LAYAWAY_TENDERS = [
  { value: 'cash', label: 'Cash' },
  { value: 'card', label: 'Card' },
  { value: 'transfer', label: 'Transfer' },
];

const kobo = (n: number) => Math.round(n * 100) / 100;

/** A layaway owing a kobo or less is paid and may be completed. */
export function canComplete(d: Pick<LayawayDetail, 'status' | 'balance'>): boolean {
  return d.status === 'active' && kobo(d.balance) <= 0.01;
}

/** What a cancellation hands back and what the shop keeps: the refund limited to 0..paid. */
export function cancelSplit(paid: number, refund: number): { refund: number; kept: number } {
  const r = Number.isFinite(refund) ? kobo(Math.min(Math.max(refund, 0), paid)) : 0;
  return { refund: r, kept: kobo(paid - r) };
}

/** A payment taken now, cut to the balance as the back end cuts it. */
export function paymentNow(balance: number, amount: number): number {
  if (!Number.isFinite(amount) || amount <= 0) return 0;
  return kobo(Math.min(amount, balance));
}

/** Rows whose reference, customer or items contain the search text (any letter case). */
export function matchLayaways(rows: LayawayRow[], search: string): LayawayRow[] {
  const s = search.trim().toLowerCase();
  if (!s) return rows;
  return rows.filter((r) =>
    [r.reference, r.customer_name, r.customer_phone, r.item_summary].some((f) => (f || '').toLowerCase().includes(s)),
  );
}
