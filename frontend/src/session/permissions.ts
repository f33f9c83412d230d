// Which screens a signed-in staff member may open, from the permission strings of their role.

export interface RoleLike {
  name: string;
  permissions?: string[] | null;
}

export interface StaffUser {
  id: number;
  username: string;
  branch_id?: number;
  role_id?: number;
  role?: RoleLike | null;
}

/** Roles named "Super Admin", or anything containing "admin", grant every permission. */
export function roleGrantsEverything(role: RoleLike | null | undefined): boolean {
  if (!role) return false;
  const name = role.name.trim().toLowerCase();
  return name === 'super admin' || name.includes('admin');
}

export function hasPermission(user: StaffUser | null | undefined, permission: string): boolean {
  if (!user?.role) return false;
  if (roleGrantsEverything(user.role)) return true;
  return (user.role.permissions ?? []).includes(permission);
}

/**
 * What each screen needs: a permission string, or "signed-in" for screens any staff member
 * may open (their own profile, help). Screens not listed here are never offered.
 */
export const ROUTE_PERMISSIONS: Readonly<Record<string, string>> = {
  '/pos': 'pos:read',
  '/inventory': 'inventory:read',
  '/checkout': 'pos:read',
  '/history': 'pos:read',
  '/reports': 'reports:read',
  '/customers': 'customers:read',
  '/teams': 'teams:read',
  '/accounting': 'accounting:read',
  '/webportal': 'settings:write',
  '/customer-display': 'pos:read',
  '/diagnostics': 'settings:write',
  '/profile': 'signed-in',
  '/support': 'signed-in',
};

/**
 * Whether a route is offered. `user` is undefined while the terminal has no staff sign-in
 * at all (every screen is offered then); null means nobody is signed in (nothing is).
 */
export function canOpen(route: string, user: StaffUser | null | undefined): boolean {
  if (user === undefined) return true;
  if (user === null) return false;
  const need = ROUTE_PERMISSIONS[route];
  if (need === undefined) return false;
  return need === 'signed-in' || hasPermission(user, need);
}

export function visibleRoutes<T extends { path: string }>(screens: readonly T[], user: StaffUser | null | undefined): T[] {
  return screens.filter((s) => canOpen(s.path, user));
}
