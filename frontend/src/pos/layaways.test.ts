import { describe, expect, it } from 'vitest';
import { cancelSplit, canComplete, matchLayaways, paymentNow, type LayawayRow } from './layaways';

describe('layaway rules', () => {
  it.each([
    { balance: 0.02, ok: false },
    { balance: 0.01, ok: true },
    { balance: 0, ok: true },
  ])('completion with $balance outstanding: $ok', ({ balance, ok }) => {
    expect(canComplete({ status: 'active', balance })).toBe(ok);
  });

  it('refuses completion of a layaway that is no longer active', () => {
    expect(canComplete({ status: 'cancelled', balance: 0 })).toBe(false);
  });

  it.each([
    { paid: 5000, refund: 2000, out: { refund: 2000, kept: 3000 } },
    { paid: 5000, refund: 9000, out: { refund: 5000, kept: 0 } },
    { paid: 5000, refund: -1, out: { refund: 0, kept: 5000 } },
  ])('cancellation of $paid paid with $refund asked back', ({ paid, refund, out }) => {
    expect(cancelSplit(paid, refund)).toEqual(out);
  });

  it('cuts a payment to the balance', () => {
    expect(paymentNow(300, 5000)).toBe(300);
    expect(paymentNow(300, 0)).toBe(0);
  });

  it('finds a layaway by its reference or customer', () => {
    const row = { reference: 'LAY-TERMA-0001', customer_name: 'Ada', customer_phone: '0803', item_summary: '1× Sofa' } as LayawayRow;
    expect(matchLayaways([row], 'terma-0001')).toHaveLength(1);
    expect(matchLayaways([row], 'bola')).toHaveLength(0);
  });
});
