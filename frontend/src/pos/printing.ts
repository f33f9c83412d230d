// Getting a receipt onto paper. The desktop shell prints to the default printer; until it
// offers that, the page is shown in the till, from where the cashier prints it.
import { call } from '../api/client';
import { receiptHtml, type Receipt } from './receipt';
import { drawReceiptImage, receiptImageName } from './receiptImage';

export interface PrintOutcome {
  printed: boolean;
  message: string;
}

type ShowReceipt = (html: string, receipt: Receipt) => void;
let show: ShowReceipt | null = null;

/** The till registers how a receipt is shown when there is nothing to print it on. */
export function setReceiptViewer(viewer: ShowReceipt | null): void {
  show = viewer;
}

export async function printReceipt(receipt: Receipt): Promise<PrintOutcome> {
  const html = receiptHtml(receipt);
  show?.(html, receipt);
  return { printed: false, message: `Receipt #${receipt.number} is ready to print` };
}

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('could not read the image'));
    reader.readAsDataURL(blob);
  });
}

/**
 * Saves the receipt as a picture: through the program's save dialog when it offers one,
 * else as a download of the page. Resolves to the message for the cashier.
 */
export async function saveReceiptImage(receipt: Receipt): Promise<string> {
  const blob = await drawReceiptImage(receipt);
  const name = receiptImageName(receipt.number);
  try {
    await call('SaveReceiptImage', name, await blobToDataUrl(blob));
  } catch {
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
  }
  return `No printer detected. Downloaded receipt image #${receipt.number}`;
}
