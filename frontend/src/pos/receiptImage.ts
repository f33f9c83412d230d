// The receipt as a picture, for when there is no printer: 480 units wide, drawn at three
// times that resolution. Everything is drawn as canvas text, so no value can become markup.
import { barPattern, formatNaira, paymentRows, safeLogo, type Receipt } from './receipt';

export const IMAGE_WIDTH = 480;
export const IMAGE_SCALE = 3;
const BAR_AREA = 220;
const BAR_HEIGHT = 36;
const NAME_WRAP = 220;

export function imageHeight(lineCount: number, hasLogo: boolean, hasBranch: boolean, extraPaymentRows = 0): number {
  return 540 + 30 * lineCount + (hasLogo ? 65 : 0) + (hasBranch ? 20 : 0) + 18 * extraPaymentRows;
}

export interface ImageBar {
  x: number;
  width: number;
}

/** The bar pattern on the image: 55 steps across the 220-unit area, wide bars 1.5 steps, narrow 0.75. */
export function imageBars(number: string, left: number): ImageBar[] {
  const step = BAR_AREA / 55;
  return barPattern(number).map((b) => ({ x: left + b.position * step, width: (b.wide ? 1.5 : 0.75) * step }));
}

export function receiptImageName(number: string): string {
  return `Receipt_${number}.png`;
}

function loadImage(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

/** The words of `text` in lines no wider than `width`, at most `maxLines` of them. */
export function wrapWords(ctx: CanvasRenderingContext2D, text: string, width: number, maxLines: number): string[] {
  const words = text.split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  let cur = '';
  for (const w of words) {
    const next = cur ? `${cur} ${w}` : w;
    if (cur && ctx.measureText(next).width > width) {
      lines.push(cur);
      cur = w;
    } else cur = next;
  }
  if (cur) lines.push(cur);
  return lines.slice(0, maxLines);
}

export interface TextStyle {
  size?: number;
  bold?: boolean;
  align?: CanvasTextAlign;
  color?: string;
}

export const canvasFont = (size: number, bold = false) => `${bold ? 'bold ' : ''}${size}px "Helvetica Neue", Arial, sans-serif`;

/** Text and the dashed rule across the paper, as every printed picture draws them. */
export function canvasPen(ctx: CanvasRenderingContext2D) {
  return {
    text(s: string, x: number, y: number, opts: TextStyle = {}) {
      ctx.font = canvasFont(opts.size ?? 12, opts.bold);
      ctx.textAlign = opts.align ?? 'left';
      ctx.fillStyle = opts.color ?? '#111';
      ctx.fillText(s, x, y);
    },
    dashed(y: number) {
      ctx.save();
      ctx.setLineDash([4, 3]);
      ctx.strokeStyle = '#888';
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(24, y);
      ctx.lineTo(IMAGE_WIDTH - 24, y);
      ctx.stroke();
      ctx.restore();
    },
  };
}

/** Draws the receipt; resolves to a PNG blob. */
export async function drawReceiptImage(r: Receipt): Promise<Blob> {
  const logoUrl = safeLogo(r.logo);
  const logo = logoUrl ? await loadImage(logoUrl) : null;
  // The first payment row is the method line every receipt has; tendered, change and balance add to it.
  const payRows = paymentRows({ ...r, paymentMethod: r.paymentMethod || 'cash' });
  const height = imageHeight(r.lines.length, logo !== null, Boolean(r.branchName), Math.max(0, payRows.length - 1));
  const canvas = document.createElement('canvas');
  canvas.width = IMAGE_WIDTH * IMAGE_SCALE;
  canvas.height = height * IMAGE_SCALE;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('this view cannot draw images');
  ctx.scale(IMAGE_SCALE, IMAGE_SCALE);
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, IMAGE_WIDTH, height);
  ctx.strokeStyle = '#bbb';
  ctx.lineWidth = 2;
  ctx.strokeRect(6, 6, IMAGE_WIDTH - 12, height - 12);

  const { text, dashed } = canvasPen(ctx);
  const mid = IMAGE_WIDTH / 2;
  let y = 36;
  if (logo) {
    const scale = Math.min(55 / logo.height, 160 / logo.width, 1);
    ctx.drawImage(logo, mid - (logo.width * scale) / 2, y - 16, logo.width * scale, logo.height * scale);
    y += 65;
  }
  text(r.storeName.toUpperCase(), mid, y, { size: 20, bold: true, align: 'center' });
  y += 22;
  if (r.branchName) {
    text(`BRANCH: ${r.branchName.toUpperCase()}`, mid, y, { size: 11, align: 'center' });
    y += 20;
  }
  text(r.title ?? 'OFFICIAL TRANSACTION RECEIPT', mid, y, { size: 11, bold: true, align: 'center', color: '#555' });
  y += 18;
  if (r.address) {
    text(r.address, mid, y, { size: 11, align: 'center' });
    y += 16;
  }
  if (r.phone) {
    text(`Tel: ${r.phone}`, mid, y, { size: 11, align: 'center' });
    y += 16;
  }
  dashed(y);
  y += 12;
  ctx.fillStyle = '#f3f4f6';
  ctx.fillRect(24, y, IMAGE_WIDTH - 48, 48);
  text(`RECEIPT #: ${r.number}`, 34, y + 20, { size: 11, bold: true });
  text(`DATE: ${r.date}`, 34, y + 38, { size: 11 });
  text(`CASHIER: ${r.cashier ?? 'Staff'}`, IMAGE_WIDTH - 34, y + 20, { size: 11, align: 'right' });
  text(`CUSTOMER: ${r.customer ?? 'Walk-in Customer'}`, IMAGE_WIDTH - 34, y + 38, { size: 11, align: 'right' });
  y += 72;
  text('ITEM DESCRIPTION', 30, y, { size: 11, bold: true });
  text('QTY', 290, y, { size: 11, bold: true, align: 'right' });
  text('PRICE', 370, y, { size: 11, bold: true, align: 'right' });
  text('TOTAL', IMAGE_WIDTH - 30, y, { size: 11, bold: true, align: 'right' });
  y += 8;
  r.lines.forEach((l, i) => {
    if (i % 2 === 1) {
      ctx.fillStyle = '#f7f7f7';
      ctx.fillRect(24, y, IMAGE_WIDTH - 48, 30);
    }
    ctx.font = canvasFont(12);
    const name = wrapWords(ctx, l.name + (l.variantName ? ` (${l.variantName})` : ''), NAME_WRAP, 2);
    if (name.length === 0) name.push('');
    name.forEach((part, k) => text(part, 30, y + 13 + k * 13, { size: 12 }));
    text(String(l.quantity), 290, y + 19, { size: 12, align: 'right' });
    text(formatNaira(l.unitPrice), 370, y + 19, { size: 12, align: 'right' });
    text(formatNaira(l.lineTotal), IMAGE_WIDTH - 30, y + 19, { size: 12, align: 'right' });
    y += 30;
  });
  y += 10;
  dashed(y);
  y += 22;
  const total = (label: string, value: string) => {
    text(label, 30, y, { size: 12 });
    text(value, IMAGE_WIDTH - 30, y, { size: 12, align: 'right' });
    y += 20;
  };
  total('Subtotal:', formatNaira(r.subtotal));
  total('Discount:', r.discount > 0 ? `-${formatNaira(r.discount)}` : formatNaira(0));
  total('VAT (Tax):', formatNaira(r.tax));
  ctx.fillStyle = '#111827';
  ctx.fillRect(24, y - 6, IMAGE_WIDTH - 48, 36);
  text('GRAND TOTAL DUE:', 34, y + 17, { size: 14, bold: true, color: '#fff' });
  text(formatNaira(r.total), IMAGE_WIDTH - 34, y + 17, { size: 16, bold: true, color: '#fff', align: 'right' });
  y += 52;
  for (const [i, [label, value]] of payRows.entries()) {
    text(`${label} ${value}`, mid, y, { size: 12, bold: i === 0, align: 'center' });
    y += 18;
  }
  ctx.fillStyle = '#000';
  for (const b of imageBars(r.number, mid - BAR_AREA / 2)) ctx.fillRect(b.x, y, b.width, BAR_HEIGHT);
  y += BAR_HEIGHT + 18;
  text(`* ${r.number} *`, mid, y, { size: 12, align: 'center' });
  y += 20;
  text('*** THANK YOU FOR YOUR PATRONAGE ***', mid, y, { size: 11, bold: true, align: 'center' });
  y += 18;
  text('Powered by Zentrel', mid, y, { size: 10, align: 'center', color: '#666' });

  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the receipt image could not be made'))), 'image/png'),
  );
}
