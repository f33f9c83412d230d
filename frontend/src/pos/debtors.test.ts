import { describe, expect, it } from 'vitest';
import { repaymentAmount, repaymentReceipt } from './debtors';

describe('repaymentAmount', () => {
  it.each([
    ['part of the balance', 1000, 3000, 1000],
    ['more than is owed is cut to the balance', 9999, 1500, 1500],
    ['nothing or less', 0, 1500, 0],
    ['kobo are kept', 100.456, 500, 100.46],
  ])('%s', (_name, amount, outstanding, want) => {
    expect(repaymentAmount(amount, outstanding)).toBe(want);
  });
});

describe('repaymentReceipt', () => {
  it('shows the payment, its tender and what is still owed', () => {
    const r = repaymentReceipt(
      { reference: 'DEBT-TERMA-0001', amount: 5000, payment_method: 'transfer', payment_date: '' },
      'Kemi',
      14200,
      { storeName: 'Shop' },
      { date: 'today', cashier: 'ada' },
    );
    expect(r.number).toBe('DEBT-TERMA-0001');
    expect(r.total).toBe(5000);
    expect(r.paymentMethod).toBe('transfer');
    expect(r.balanceDue).toBe(9200);
    expect(r.customer).toBe('Kemi');
  });
});
