// Getting a receipt onto paper. The desktop shell prints to the default printer; until it
// offers that, the page is shown in the till, from where the cashier prints it.
import { receiptHtml, type Receipt } from './receipt';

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
