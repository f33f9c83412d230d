// The shift report on paper: the same 80 mm picture the receipts use, printed through the
// program on the default printer (or saved when there is none), or a printable page in a
// browser. Drawn as canvas text or escaped into the page, so no name can become markup.
import { transportKind } from '../api/client';
import { money } from './catalogue';
import { keepPicture, printPicture } from './printing';
import { escapeHtml } from './receipt';
import { canvasFont, canvasPen, IMAGE_SCALE, IMAGE_WIDTH, wrapWords } from './receiptImage';
import type { ZReport } from './shift';
import { formatDateTime } from './dates';

export function zReportImageName(shiftId: number): string {
  return `ZReport_Shift_${shiftId}.png`;
}

/** The header lines of the printed report, top to bottom. */
export function zReportHeader(z: ZReport, storeName: string, branchName?: string): string[] {
  const lines = [storeName.toUpperCase()];
  if (branchName) lines.push(`BRANCH: ${branchName.toUpperCase()}`);
  lines.push(z.title.toUpperCase(), `Shift #${z.shiftId} · ${z.cashier}`, `Opened: ${z.openedAt}`);
  if (z.closedAt) lines.push(`Closed: ${z.closedAt}`);
  return lines;
}

const ROW = 22;

export function zReportImageHeight(z: ZReport, headerLines: number, noteLines: number): number {
  return 60 + headerLines * 20 + 24 + z.lines.length * ROW + 24 + 28 + noteLines * 16 + 40;
}

/** Draws the report 480 units wide at three times that resolution; resolves to a PNG. */
export async function drawZReportImage(z: ZReport, storeName: string, branchName?: string, printedAt = new Date()): Promise<Blob> {
  const header = zReportHeader(z, storeName, branchName);
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('this view cannot draw images');
  ctx.font = canvasFont(11);
  const notes = z.notes ? wrapWords(ctx, `Notes: ${z.notes}`, IMAGE_WIDTH - 60, 8) : [];
  const height = zReportImageHeight(z, header.length, notes.length);
  canvas.width = IMAGE_WIDTH * IMAGE_SCALE;
  canvas.height = height * IMAGE_SCALE;
  ctx.scale(IMAGE_SCALE, IMAGE_SCALE);
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, IMAGE_WIDTH, height);

  const { text, dashed: rule } = canvasPen(ctx);
  const mid = IMAGE_WIDTH / 2;
  let y = 40;
  header.forEach((line, i) => {
    text(line, mid, y, { size: i === 0 ? 18 : 12, bold: i === 0, align: 'center' });
    y += 20;
  });
  rule(y);
  y += 24;
  for (const l of z.lines) {
    text(l.label, 30, y, { bold: l.strong });
    text(money(l.value), IMAGE_WIDTH - 30, y, { bold: l.strong, align: 'right' });
    y += ROW;
  }
  rule(y - 8);
  y += 16;
  text(z.verdict.toUpperCase(), mid, y, { size: 14, bold: true, align: 'center' });
  y += 28;
  for (const n of notes) {
    text(n, 30, y, { size: 11 });
    y += 16;
  }
  text(`Printed ${formatDateTime(printedAt)}`, mid, y + 8, { size: 10, align: 'center' });

  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the report image could not be made'))), 'image/png'),
  );
}

/** The printable 80 mm page of the report, every value escaped. */
export function zReportHtml(z: ZReport, storeName: string, branchName?: string): string {
  const header = zReportHeader(z, storeName, branchName)
    .map((l, i) => (i === 0 ? `<h1>${escapeHtml(l)}</h1>` : `<div class="c">${escapeHtml(l)}</div>`))
    .join('');
  const rows = z.lines
    .map((l) => `<tr${l.strong ? ' class="b"' : ''}><td>${escapeHtml(l.label)}</td><td class="r">${escapeHtml(money(l.value))}</td></tr>`)
    .join('');
  const notes = z.notes ? `<p>Notes: ${escapeHtml(z.notes)}</p>` : '';
  return `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(z.title)}</title><style>
@page { size: 80mm auto; margin: 4mm; }
body { font: 12px "Helvetica Neue", Arial, sans-serif; width: 72mm; margin: 0 auto; color: #111; }
h1 { font-size: 16px; text-align: center; margin: 0 0 4px; }
.c { text-align: center; }
table { width: 100%; border-top: 1px dashed #888; border-bottom: 1px dashed #888; margin: 8px 0; }
.r { text-align: right; } .b td { font-weight: bold; }
.v { text-align: center; font-weight: bold; font-size: 14px; }
</style></head><body>${header}<table>${rows}</table><div class="v">${escapeHtml(z.verdict.toUpperCase())}</div>${notes}</body></html>`;
}

/**
 * Prints the report: through the program in the desktop window (the default printer, else a
 * saved picture), else the browser's print dialog on the report page. Resolves to the note
 * for the cashier.
 */
export async function printZReport(z: ZReport, storeName: string, branchName?: string): Promise<string> {
  if (transportKind() === 'desktop') {
    const answer = await printPicture(zReportImageName(z.shiftId), await drawZReportImage(z, storeName, branchName));
    if (answer.printed) return `Printed the report of shift #${z.shiftId}${answer.printer ? ` on ${answer.printer}` : ''}`;
    const why = answer.problem ? `${answer.problem}. ` : 'No printer detected. ';
    return `${why}Saved the report of shift #${z.shiftId}${answer.path ? ` to ${answer.path}` : ''}`;
  }
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-same-origin allow-modals');
  frame.style.cssText = 'position:fixed;width:0;height:0;border:0;right:0;bottom:0';
  frame.srcdoc = zReportHtml(z, storeName, branchName);
  await new Promise<void>((resolve) => {
    frame.onload = () => resolve();
    document.body.appendChild(frame);
  });
  frame.contentWindow?.print();
  setTimeout(() => frame.remove(), 60_000);
  return `The report of shift #${z.shiftId} went to the print dialog`;
}

/** Saves the report as a picture; resolves to the note for the cashier. */
export async function saveZReportImage(z: ZReport, storeName: string, branchName?: string): Promise<string> {
  const name = zReportImageName(z.shiftId);
  const where = await keepPicture(name, await drawZReportImage(z, storeName, branchName));
  return where ? `Saved the report of shift #${z.shiftId} to ${where}` : `Downloaded ${name}`;
}
