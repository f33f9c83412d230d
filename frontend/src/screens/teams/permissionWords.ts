// Each permission key in the words staff read: a short label and one line on what it allows.
// The role editor and the roles list show these instead of the keys.

export interface PermissionWords {
  label: string;
  description: string;
}

export const PERMISSION_WORDS: Readonly<Record<string, PermissionWords>> = {
  'pos:read': { label: 'Open the till', description: 'See the till, the catalogue at the till and the sales history' },
  'pos:write': { label: 'Sell at the till', description: 'Ring up sales, take payments, hold carts and run a shift' },
  'inventory:read': { label: 'See inventory', description: 'Look up products, prices and stock levels' },
  'inventory:write': { label: 'Manage inventory', description: 'Add and edit products, receive deliveries and adjust stock' },
  'transfers:read': { label: 'See stock transfers', description: 'Look at stock moving between branches' },
  'transfers:write': { label: 'Move stock between branches', description: 'Send and receive stock transfers' },
  'reports:read': { label: 'See reports', description: 'Read the day close and the trading reports' },
  'analytics:read': { label: 'See analytics', description: "Read the branch's sales figures and trends" },
  'branches:read_all': { label: 'See every branch', description: 'Read reports and sales of all branches, not only this one' },
  'sales:refund': { label: 'Give refunds', description: 'Take goods back and refund or exchange them' },
  'sales:discount': { label: 'Give discounts', description: 'Take money off a sale at the till' },
  'sales:price_override': { label: 'Change prices at the till', description: 'Sell an item at a price other than its catalogue price' },
  'customers:read': { label: 'See customers', description: 'Look up customers and their purchases' },
  'customers:write': { label: 'Manage customers', description: 'Add customers and change their details' },
  'customers:delete': { label: 'Delete customers', description: 'Remove customers for good' },
  'teams:read': { label: 'See the team', description: 'See staff, roles, attendance, branches and terminals' },
  'teams:write': { label: 'Manage the team', description: 'Add staff, change roles and PINs, suspend people and manage terminals' },
  'attendance:read_all_branches': { label: "See every branch's attendance", description: 'Read the time cards of all branches' },
  'accounting:read': { label: 'See the accounts', description: 'Read the ledgers, journal entries and statements' },
  'accounting:write': { label: 'Keep the accounts', description: 'Post journal entries and record expenses' },
  'settings:write': { label: 'Change settings', description: "Change the shop's VAT rate, branches, profile and this terminal" },
};

/** The words for a permission; a key this page does not know is shown as it is. */
export function permissionWords(key: string): PermissionWords {
  return PERMISSION_WORDS[key] ?? { label: key, description: '' };
}

/** The labels of a role's permissions, for a one-line summary. */
export function permissionSummary(keys: readonly string[] | null | undefined): string {
  return (keys ?? []).map((k) => permissionWords(k).label).join(', ');
}
