import { describe, expect, it } from 'vitest';
import { printOutcome, printReceipt, printRoute, setReceiptViewer } from './printing';
import type { Receipt } from './receipt';

describe('how a receipt gets printed', () => {
  it.each([
    { transport: 'desktop' as const, want: 'program' },
    { transport: 'bridge' as const, want: 'page' },
  ])('$transport → $want', ({ transport, want }) => {
    expect(printRoute(transport)).toBe(want);
  });

  it.each([
    {
      name: 'printed on the default printer',
      answer: { printed: true, printer: 'Till-80' },
      want: { printed: true, message: 'Printed receipt #INV-2f1e0d9c on physical printer (Till-80)' },
    },
    {
      name: 'no printer: saved in the pictures folder',
      answer: { printed: false, path: '/home/ada/Pictures/Receipt_INV-2f1e0d9c.png' },
      want: {
        printed: false,
        message: 'No printer detected. Downloaded receipt image #INV-2f1e0d9c to /home/ada/Pictures/Receipt_INV-2f1e0d9c.png',
        path: '/home/ada/Pictures/Receipt_INV-2f1e0d9c.png',
      },
    },
    {
      name: 'the printer refused the job: saved, with the reason',
      answer: { printed: false, path: '/tmp/r.png', problem: 'the printer Till-80 did not take the receipt: paper out' },
      want: {
        printed: false,
        message: 'the printer Till-80 did not take the receipt: paper out. Downloaded receipt image #INV-2f1e0d9c to /tmp/r.png',
        path: '/tmp/r.png',
      },
    },
  ])('$name', ({ answer, want }) => {
    expect(printOutcome('INV-2f1e0d9c', answer)).toEqual(want);
  });
});

describe('who shows a receipt the page prints', () => {
  const receipt: Receipt = {
    storeName: 'Ada Stores',
    number: 'INV-2f1e0d9c',
    date: '14/12/2026',
    lines: [],
    subtotal: 0,
    discount: 0,
    tax: 0,
    total: 0,
    paymentMethod: 'cash',
  };

  it('the screen registered last that is still there, whichever screen leaves first', async () => {
    const shown: string[] = [];
    const leaveTill = setReceiptViewer(() => shown.push('till'));
    const leaveHistory = setReceiptViewer(() => shown.push('history'));
    leaveTill(); // the till goes after the history screen has come
    await printReceipt(receipt);
    leaveHistory();
    await printReceipt(receipt); // nobody left to show it: nothing happens
    expect(shown).toEqual(['history']);
  });
});
