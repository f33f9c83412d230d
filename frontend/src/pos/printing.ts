// Getting a receipt onto paper. In the desktop window the program prints the receipt picture
// on the default printer, or saves it in the user's pictures folder when there is none, and
// says which it did. In a browser (the headless bridge) the receipt page is shown, from
// where the browser's print dialog prints it or the picture is saved.
import { call, transportKind } from '../api/client';
import { receiptHtml, type Receipt } from './receipt';
import { drawReceiptImage, receiptImageName } from './receiptImage';

export interface PrintOutcome {
  printed: boolean;
  message: string;
  /** Where the picture was saved, when it was. */
  path?: string;
}

/** What the program answers to PrintReceipt. */
export interface ShellPrintAnswer {
  printed: boolean;
  printer?: string;
  path?: string;
  problem?: string;
}

export type PrintRoute = 'program' | 'page';

/** The desktop window prints through the program; a browser shows the receipt page. */
export function printRoute(transport: 'desktop' | 'bridge'): PrintRoute {
  return transport === 'desktop' ? 'program' : 'page';
}

/** The cashier's note for the program's answer. */
export function printOutcome(number: string, answer: ShellPrintAnswer): PrintOutcome {
  if (answer.printed) {
    const on = answer.printer ? ` (${answer.printer})` : '';
    return { printed: true, message: `Printed receipt #${number} on physical printer${on}` };
  }
  const why = answer.problem ? `${answer.problem}. ` : 'No printer detected. ';
  const where = answer.path ? ` to ${answer.path}` : '';
  return { printed: false, message: `${why}Downloaded receipt image #${number}${where}`, path: answer.path };
}

type ShowReceipt = (html: string, receipt: Receipt, note: string) => void;
const viewers: ShowReceipt[] = [];

/**
 * A screen registers how a receipt page is shown (in a browser, or when the program cannot
 * print) and gets back its unregistration. The screen registered last that is still there
 * shows the receipt, so one screen leaving never takes the viewer from another.
 */
export function setReceiptViewer(viewer: ShowReceipt): () => void {
  viewers.push(viewer);
  return () => {
    const at = viewers.lastIndexOf(viewer);
    if (at >= 0) viewers.splice(at, 1);
  };
}

function show(html: string, receipt: Receipt, note: string): void {
  viewers[viewers.length - 1]?.(html, receipt, note);
}

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('could not read the image'));
    reader.readAsDataURL(blob);
  });
}

/** Prints the receipt (or saves its picture) and resolves to what happened, for the cashier. */
export async function printReceipt(receipt: Receipt): Promise<PrintOutcome> {
  if (printRoute(transportKind()) === 'program') {
    try {
      const answer = await printPicture(receiptImageName(receipt.number), await drawReceiptImage(receipt));
      return printOutcome(receipt.number, answer);
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      const outcome = { printed: false, message: `The receipt could not be printed: ${message}` };
      show(receiptHtml(receipt), receipt, outcome.message);
      return outcome;
    }
  }
  const outcome = { printed: false, message: `Receipt #${receipt.number} is ready to print` };
  show(receiptHtml(receipt), receipt, outcome.message);
  return outcome;
}

/** Hands a picture to the program, which prints it on the default printer or saves it. */
export async function printPicture(fileName: string, picture: Blob): Promise<ShellPrintAnswer> {
  return call<ShellPrintAnswer>('PrintReceipt', fileName, await blobToDataUrl(picture));
}

/**
 * Keeps a picture: in the user's pictures folder through the program when it offers that,
 * else as a download of the page. Resolves to where the program saved it, or '' for a download.
 */
export async function keepPicture(fileName: string, picture: Blob): Promise<string> {
  if (transportKind() === 'desktop') {
    try {
      const where = await call<string>('SaveReceiptImage', fileName, await blobToDataUrl(picture));
      if (where) return where;
    } catch {
      /* the download below */
    }
  }
  const url = URL.createObjectURL(picture);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return '';
}

/** Saves the receipt as a picture; resolves to the message for the cashier. */
export async function saveReceiptImage(receipt: Receipt): Promise<string> {
  const where = await keepPicture(receiptImageName(receipt.number), await drawReceiptImage(receipt));
  return where ? `Saved receipt image #${receipt.number} to ${where}` : `No printer detected. Downloaded receipt image #${receipt.number}`;
}
