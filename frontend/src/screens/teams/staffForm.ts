// The staff and role forms' rules, apart from the widgets so they can be tested.
import type { Role, User } from '../../api/app';
import { newPinError } from '../signin/pin';

export interface NewStaffValues {
  username: string;
  pin: string;
  /** Select values are text; "" until chosen. */
  roleId: string;
  /** "0" is the terminal's own branch. */
  branchId: string;
}

export interface RoleFormValues {
  name: string;
  permissions: string[];
}

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function validateNewStaff(v: NewStaffValues, users: readonly Pick<User, 'username'>[]): Record<string, string> {
  const errors: Record<string, string> = {};
  if (!v.username.trim()) errors.username = 'Enter a name';
  else if (users.some((u) => sameName(u.username, v.username))) errors.username = 'Someone already has that name';
  const pin = newPinError(v.pin);
  if (pin) errors.pin = pin;
  if (!v.roleId) errors.roleId = 'Choose a role';
  return errors;
}

/** The rules for a role; `editing` is the stored role when it is being changed. */
export function validateRole(v: RoleFormValues, roles: readonly Pick<Role, 'id' | 'name'>[], editing: Pick<Role, 'id' | 'name'> | null): Record<string, string> {
  const errors: Record<string, string> = {};
  if (!v.name.trim()) errors.name = 'Name the role';
  else if (editing && sameName(editing.name, 'Super Admin') && !sameName(v.name, 'Super Admin')) errors.name = 'The Super Admin role keeps its name';
  else if (roles.some((r) => r.id !== editing?.id && sameName(r.name, v.name))) errors.name = 'A role with that name exists';
  if (v.permissions.length === 0) errors.permissions = 'Tick at least one permission';
  return errors;
}

const AREA_LABELS: Record<string, string> = {
  pos: 'Till',
  inventory: 'Inventory',
  transfers: 'Stock transfers',
  reports: 'Reports',
  analytics: 'Analytics',
  branches: 'Branches',
  sales: 'Sales',
  customers: 'Customers',
  teams: 'Teams',
  attendance: 'Attendance',
  accounting: 'Accounting',
  settings: 'Settings',
};

/** Permissions grouped by their area (the part before ":"), keeping the given order. */
export function groupPermissions(perms: readonly string[]): { area: string; label: string; permissions: string[] }[] {
  const groups = new Map<string, string[]>();
  for (const p of perms) {
    const area = p.includes(':') ? p.slice(0, p.indexOf(':')) : p;
    const list = groups.get(area) ?? [];
    if (!list.includes(p)) list.push(p);
    groups.set(area, list);
  }
  return [...groups].map(([area, permissions]) => ({ area, label: AREA_LABELS[area] ?? area, permissions }));
}
