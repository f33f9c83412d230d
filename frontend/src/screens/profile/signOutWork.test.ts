import { describe, expect, it } from 'vitest';
import type { TerminalSignOutStatus } from '../../api/app';
import { strandedWork } from './signOutWork';

const status = (s: Partial<TerminalSignOutStatus>): TerminalSignOutStatus => ({
  unsynced_sales: 0,
  unsynced_records: 0,
  queued_tasks: 0,
  open_shift: false,
  open_shift_user: '',
  safe: true,
  company_name: 'Shop',
  branch_name: 'Main',
  terminal_name: 'Till 1',
  ...s,
});

describe('what signing out would lose', () => {
  it.each([
    ['nothing', status({}), []],
    ['one sale and its record', status({ unsynced_sales: 1, unsynced_records: 1, safe: false }), ['1 sale not yet sent to the cloud']],
    [
      'sales, other records, queued changes and a shift',
      status({ unsynced_sales: 2, unsynced_records: 5, queued_tasks: 1, open_shift: true, open_shift_user: 'Ada', safe: false }),
      [
        '2 sales not yet sent to the cloud',
        '3 other records (time cards, refunds, repayments and the like) not yet sent to the cloud',
        '1 change waiting to upload',
        'the open shift of Ada',
      ],
    ],
    ['unsafe without counts', status({ safe: false }), ['work this terminal has not saved to the cloud']],
  ])('%s', (_name, s, want) => expect(strandedWork(s)).toEqual(want));
});
