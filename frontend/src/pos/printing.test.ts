import { describe, expect, it } from 'vitest';
import { printOutcome, printRoute } from './printing';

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
