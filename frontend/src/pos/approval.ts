// Which refusals a manager's PIN at the till can lift, and what the manager is asked to
// approve for each (the back end's ApproveAtTill actions).
import { ErrorCodes, type ErrorCode } from '../api/app';

export type ApprovalAction = 'sales:discount' | 'sales:price_override' | 'void';

const ACTIONS: Partial<Record<ErrorCode, ApprovalAction>> = {
  [ErrorCodes.NeedsDiscountApproval]: 'sales:discount',
  [ErrorCodes.NeedsPriceApproval]: 'sales:price_override',
  [ErrorCodes.NeedsVoidApproval]: 'void',
};

export function approvalFor(code: ErrorCode | undefined): ApprovalAction | null {
  return (code && ACTIONS[code]) || null;
}

export const APPROVAL_TITLES: Record<ApprovalAction, string> = {
  'sales:discount': 'Approve the discount',
  'sales:price_override': 'Approve the price',
  void: 'Approve the void',
};
