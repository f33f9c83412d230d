// Which screens a signed-in staff member may open, from the permission strings of their role.

export interface RoleLike {
  name: string;
  permissions?: string[] | null;
  /** Set on the administrator roles: every permission, listed or not. */
  grants_everything?: boolean;
}

export interface StaffUser {
  id: number;
  username: string;
  branch_id?: number;
  role_id?: number;
  role?: RoleLike | null;
}

/** Administrator roles grant every permission: a flag the back end keeps on the role, never its name. */
export function roleGrantsEverything(role: RoleLike | null | undefined): boolean {
  return role?.grants_everything === true;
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

/**
 * Where a user lands after signing in: the screen in view when they may open it, else the
 * first screen they may open (the till for a cashier); null when they may open none. The
 * previous user's screen never greets a cashier with "not available".
 */
export function landingPath(current: string, user: StaffUser): string | null {
  if (canOpen(current, user)) return current;
  return Object.keys(ROUTE_PERMISSIONS).find((route) => canOpen(route, user)) ?? null;
}
