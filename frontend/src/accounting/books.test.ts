import { describe, expect, it } from 'vitest';
import type { Account } from '../api/app';
import { chartByCategory, draftLinesForPosting, draftProblem, draftTotals, postable, type DraftLine } from './books';

const acct = (id: number, code: string, category: string, type = 'G'): Account =>
  ({ id, code, name: code, category, account_type: type }) as Account;

describe('a journal entry typed by hand', () => {
  const line = (accountId: number | null, debit: number | '', credit: number | ''): DraftLine => ({ accountId, debit, credit });
  it.each([
    ['no description', '', [line(1, 100, ''), line(2, '', 100)], 'Say what the entry is for.'],
    ['one line', 'Rent', [line(1, 100, ''), line(null, '', '')], 'An entry needs at least two lines.'],
    ['an amount without an account', 'Rent', [line(1, 100, ''), line(null, '', 100)], 'Choose the account of line 2.'],
    ['both sides on one line', 'Rent', [line(1, 100, 100), line(2, '', 100)], 'Line 1 has both a debit and a credit.'],
    ['a negative amount', 'Rent', [line(1, -100, ''), line(2, '', 100)], 'Line 1 has a negative amount.'],
    ['an account without an amount', 'Rent', [line(1, 100, ''), line(2, '', 100), line(3, '', '')], 'Line 3 has no amount.'],
    ['unbalanced', 'Rent', [line(1, 100, ''), line(2, '', 99.99)], 'Debits and credits differ by 0.01.'],
    ['balanced in kobo despite binary fractions', 'Rent', [line(1, 0.1, ''), line(2, 0.2, ''), line(3, '', 0.3)], null],
  ])('%s', (_name, description, lines, want) => {
    expect(draftProblem(description, lines)).toBe(want);
  });

  it('sends only the lines in use, with zeros for the empty side', () => {
    const lines = [line(1, 250, ''), line(null, '', ''), line(2, '', 250)];
    expect(draftLinesForPosting(lines)).toEqual([
      { account_id: 1, debit: 250, credit: 0 },
      { account_id: 2, debit: 0, credit: 250 },
    ]);
    expect(draftTotals(lines)).toEqual({ debit: 250, credit: 250, difference: 0 });
  });
});

describe('the chart of accounts', () => {
  const chart = [acct(5, '5760', 'expense'), acct(1, '1030', 'Asset'), acct(2, '1000', 'asset', 'H'), acct(3, '4200', 'revenue'), acct(4, '2100', 'liability')];
  it('groups by category in the statements order, then by code', () => {
    expect(chartByCategory(chart).map((g) => [g.category, g.accounts.map((a) => a.code)])).toEqual([
      ['asset', ['1000', '1030']],
      ['liability', ['2100']],
      ['revenue', ['4200']],
      ['expense', ['5760']],
    ]);
  });
  it('offers only postable accounts for lines', () => {
    expect(postable(chart).map((a) => a.code)).toEqual(['1030', '2100', '4200', '5760']);
  });
});
