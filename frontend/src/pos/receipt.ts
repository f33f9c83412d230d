// The customer's receipt: its record, its number, the decorative bar pattern and the
// printable 80 mm page. Every value placed in the page is escaped, and only an https or
// data:image logo is used, so names and labels from outside can never become markup.

export interface ReceiptLine {
  name: string;
  variantName?: string;
  quantity: number;
  unitPrice: number;
  lineTotal: number;
}

export interface Receipt {
  storeName: string;
  /** A heading under the shop's name for slips that are not sales ("REFUND SLIP"). */
  title?: string;
  branchName?: string;
  logo?: string;
  address?: string;
  phone?: string;
  number: string;
  date: string;
  cashier?: string;
  customer?: string;
  lines: ReceiptLine[];
  subtotal: number;
  discount: number;
  tax: number;
  total: number;
  paymentMethod: string;
  breakdown?: Record<string, number>;
  amountPaid?: number;
  changeDue?: number;
  balanceDue?: number;
}

/** A receipt number that finds its sale again: the sale's own when it is one, else "INV-" + its first 8 characters. */
export function receiptNumberForSale(saleId: string): string {
  if (saleId.startsWith('INV-') || saleId.startsWith('EXC-')) return saleId;
  return `INV-${saleId.slice(0, 8)}`;
}

/** Naira in the en-NG style, no fraction digits. */
export function formatNaira(value: number): string {
  return new Intl.NumberFormat('en-NG', {
    style: 'currency',
    currency: 'NGN',
    minimumFractionDigits: 0,
    maximumFractionDigits: 0,
  }).format(Number.isFinite(value) ? value : 0);
}

export function escapeHtml(value: unknown): string {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** The logo link when it is safe to load: https, or an inline data:image. */
export function safeLogo(url: string | undefined | null): string | undefined {
  const u = (url ?? '').trim();
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(u)) return u;
  try {
    if (new URL(u).protocol === 'https:') return u;
  } catch {
    /* not a URL */
  }
  return undefined;
}

export interface Bar {
  position: number;
  wide: boolean;
}

/** The decorative bars drawn from the receipt number: 55 positions, some left blank. */
export function barPattern(number: string): Bar[] {
  const bars: Bar[] = [];
  for (let p = 0; p < 55; p++) {
    const c = number.length > 0 ? number.charCodeAt(p % number.length) : 65;
    if ((c + 3 * p) % 2 === 0 && p > 2 && p < 52) continue;
    bars.push({ position: p, wide: (c + 7 * p) % 3 === 0 });
  }
  return bars;
}

function barsSvg(number: string): string {
  const rects = barPattern(number)
    .map((b) => `<rect x="${(b.position * 3.6).toFixed(1)}" y="0" width="${b.wide ? 2.5 : 1.2}" height="38" />`)
    .join('');
  return `<svg class="bars" width="200" height="38" viewBox="0 0 200 38" xmlns="http://www.w3.org/2000/svg" fill="#000">${rects}</svg>`;
}

/**
 * The payment rows under the totals, label and value: the split's tenders or the payment
 * method, then what was tendered, the change handed back and what is still owed. Cash always
 * shows its change, even none.
 */
export function paymentRows(r: Pick<Receipt, 'paymentMethod' | 'breakdown' | 'amountPaid' | 'changeDue' | 'balanceDue'>): [string, string][] {
  const rows: [string, string][] = [];
  const parts = Object.entries(r.breakdown ?? {}).filter(([, v]) => v > 0);
  if (parts.length > 0) for (const [k, v] of parts) rows.push([`${k}:`, formatNaira(v)]);
  else rows.push(['Payment Method:', r.paymentMethod.toUpperCase()]);
  if (r.amountPaid !== undefined) rows.push(['Amount Tendered:', formatNaira(r.amountPaid)]);
  if (r.changeDue !== undefined && (r.changeDue > 0 || r.paymentMethod === 'cash')) rows.push(['Change Returned:', formatNaira(r.changeDue)]);
  if ((r.balanceDue ?? 0) > 0) rows.push(['Balance Due:', formatNaira(r.balanceDue ?? 0)]);
  return rows;
}

const row = (label: string, value: string, cls = '') =>
  `<div class="row${cls ? ` ${cls}` : ''}"><span>${escapeHtml(label)}</span><span>${escapeHtml(value)}</span></div>`;

/** The printable page for 80 mm paper (72 mm body, no margins). */
export function receiptHtml(r: Receipt): string {
  const logo = safeLogo(r.logo);
  const head: string[] = [];
  if (logo) head.push(`<img class="logo" src="${escapeHtml(logo)}" alt="" />`);
  head.push(`<div class="store">${escapeHtml(r.storeName.toUpperCase())}</div>`);
  if (r.branchName) head.push(`<div>BRANCH: ${escapeHtml(r.branchName.toUpperCase())}</div>`);
  if (r.address) head.push(`<div>${escapeHtml(r.address)}</div>`);
  if (r.phone) head.push(`<div>Tel: ${escapeHtml(r.phone)}</div>`);
  if (r.title) head.push(`<div class="title">${escapeHtml(r.title)}</div>`);

  const meta = [row('Receipt #:', r.number), row('Date:', r.date)];
  if (r.cashier) meta.push(row('Cashier:', r.cashier));
  if (r.customer) meta.push(row('Customer:', r.customer));

  const lines = r.lines
    .map(
      (l) =>
        `<tr><td>${escapeHtml(l.name)}${l.variantName ? `<div class="variant">(${escapeHtml(l.variantName)})</div>` : ''}</td>` +
        `<td class="num">${escapeHtml(l.quantity)}</td><td class="num">${escapeHtml(formatNaira(l.unitPrice))}</td>` +
        `<td class="num">${escapeHtml(formatNaira(l.lineTotal))}</td></tr>`,
    )
    .join('');

  const totals = [row('Subtotal:', formatNaira(r.subtotal))];
  if (r.discount > 0) totals.push(row('Discount:', `-${formatNaira(r.discount)}`));
  if (r.tax > 0) totals.push(row('VAT / Tax:', formatNaira(r.tax)));
  totals.push(`<div class="solid"></div>${row('TOTAL:', formatNaira(r.total), 'grand')}<div class="solid"></div>`);

  const pay = paymentRows(r).map(([label, value]) => row(label, value));

  return `<!doctype html><html><head><meta charset="utf-8" />
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data: https:; style-src 'unsafe-inline'" />
<title>Receipt ${escapeHtml(r.number)}</title>
<style>
@page { size: 80mm auto; margin: 0; }
body { margin: 0; font-family: "Courier New", monospace; font-size: 12px; color: #000; background: #fff; }
.receipt { width: 72mm; margin: 0 auto; padding: 2mm 0; }
.center { text-align: center; }
.logo { max-height: 55px; max-width: 160px; }
.store { font-size: 15px; font-weight: bold; }
.title { font-weight: bold; margin-top: 2px; }
.dashed { border-top: 1px dashed #000; margin: 4px 0; }
.solid { border-top: 1px solid #000; margin: 2px 0; }
.row { display: flex; justify-content: space-between; gap: 6px; }
.grand { font-weight: bold; font-size: 14px; }
table { width: 100%; border-collapse: collapse; }
th { text-align: left; font-size: 11px; }
td { vertical-align: top; padding: 1px 0; }
.num { text-align: right; white-space: nowrap; }
.variant { font-size: 10px; }
.bars { display: block; margin: 4px auto; }
</style></head><body><div class="receipt">
<div class="center">${head.join('')}</div>
<div class="dashed"></div>${meta.join('')}
<div class="dashed"></div><table><thead><tr><th>ITEM</th><th class="num">QTY</th><th class="num">PRICE</th><th class="num">TOTAL</th></tr></thead><tbody>${lines}</tbody></table>
<div class="dashed"></div>${totals.join('')}
<div class="dashed"></div>${pay.join('')}
<div class="dashed"></div><div class="center">${barsSvg(r.number)}<div>* ${escapeHtml(r.number)} *</div><div>*** THANK YOU FOR YOUR PATRONAGE ***</div><div>Powered by Zentrel</div></div>
</div></body></html>`;
}
