// What signing this terminal out would lose, as a list for people (empty when nothing would).
import type { TerminalSignOutStatus } from '../../api/app';

const count = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

export function strandedWork(s: TerminalSignOutStatus | null | undefined): string[] {
  if (!s) return [];
  const out: string[] = [];
  if (s.unsynced_sales > 0) out.push(`${count(s.unsynced_sales, 'sale', 'sales')} not yet sent to the cloud`);
  const others = s.unsynced_records - s.unsynced_sales;
  if (others > 0) out.push(`${count(others, 'other record (a time card, refund or repayment, say)', 'other records (time cards, refunds, repayments and the like)')} not yet sent to the cloud`);
  if (s.queued_tasks > 0) out.push(`${count(s.queued_tasks, 'change', 'changes')} waiting to upload`);
  if (s.open_shift) out.push(s.open_shift_user.trim() ? `the open shift of ${s.open_shift_user.trim()}` : 'an open shift');
  if (out.length === 0 && !s.safe) out.push('work this terminal has not saved to the cloud');
  return out;
}
