import { describe, expect, it } from 'vitest';
import { canOpen, landingPath, ROUTE_PERMISSIONS, roleGrantsEverything, visibleRoutes, type StaffUser } from './permissions';
import { wordingFor } from './wording';

const user = (role: string, permissions: string[]): StaffUser => ({ id: 2, username: 'u', role: { name: role, permissions } });
const cashier = user('Cashier', ['pos:read', 'pos:write']);
const manager = user('Store Manager', ['pos:read', 'inventory:read', 'inventory:write', 'reports:read', 'customers:read', 'teams:read']);
const admin: StaffUser = { id: 2, username: 'u', role: { name: 'Owners', permissions: [], grants_everything: true } };

describe('screens offered', () => {
  it.each([
    { route: '/pos', who: cashier, ok: true },
    { route: '/history', who: cashier, ok: true },
    { route: '/inventory', who: cashier, ok: false },
    { route: '/teams', who: cashier, ok: false },
    { route: '/accounting', who: cashier, ok: false },
    { route: '/profile', who: cashier, ok: true },
    { route: '/support', who: cashier, ok: true },
    { route: '/inventory', who: manager, ok: true },
    { route: '/teams', who: manager, ok: true },
    { route: '/accounting', who: manager, ok: false },
    { route: '/webportal', who: manager, ok: false },
    { route: '/accounting', who: admin, ok: true },
    { route: '/webportal', who: admin, ok: true },
    { route: '/no-such-screen', who: admin, ok: false },
    { route: '/pos', who: null, ok: false },
    { route: '/pos', who: { id: 4, username: 'norole' }, ok: false },
    { route: '/profile', who: { id: 4, username: 'norole' }, ok: true },
  ])('$route for $who.role.name → $ok', ({ route, who, ok }) => {
    expect(canOpen(route, who)).toBe(ok);
  });

  it('offers everything while the terminal has no staff sign-in yet', () => {
    for (const route of Object.keys(ROUTE_PERMISSIONS)) expect(canOpen(route, undefined)).toBe(true);
  });

  it('filters a screen list, keeping its order', () => {
    const screens = ['/pos', '/inventory', '/teams', '/profile'].map((path) => ({ path }));
    expect(visibleRoutes(screens, cashier).map((s) => s.path)).toEqual(['/pos', '/profile']);
  });

  it.each([
    { role: { name: 'Owners', grants_everything: true }, all: true },
    { role: { name: 'Super Admin', grants_everything: true }, all: true },
    { role: { name: 'Super Admin' }, all: false },
    { role: { name: 'Branch Admin', grants_everything: false }, all: false },
    { role: { name: 'Cashier' }, all: false },
  ])('role $role.name (flag $role.grants_everything) grants everything: $all', ({ role, all }) => {
    expect(roleGrantsEverything(role)).toBe(all);
  });

  it('a role named like an administrator gets only what it lists', () => {
    const named = user('Store Admin', ['pos:read']);
    expect(canOpen('/pos', named)).toBe(true);
    expect(canOpen('/teams', named)).toBe(false);
  });
});

describe('where a user lands after signing in', () => {
  const cashier: StaffUser = { id: 2, username: 'Bola', role: { name: 'Cashier', permissions: ['pos:read', 'pos:write'] } };
  const bookkeeper: StaffUser = { id: 3, username: 'Ife', role: { name: 'Books', permissions: ['accounting:read'] } };
  it.each([
    { name: 'stays on a screen they may open', current: '/history', user: cashier, want: '/history' },
    { name: "a cashier after an administrator's /teams goes to the till", current: '/teams', user: cashier, want: '/pos' },
    { name: 'without the till, the first screen they may open', current: '/teams', user: bookkeeper, want: '/accounting' },
  ])('$name', ({ current, user, want }) => {
    expect(landingPath(current, user)).toBe(want);
  });
});

describe('business wording', () => {
  it.each([
    { type: 'retail', addItem: 'Add Product', register: 'Point of Sale' },
    { type: 'food_hospitality', addItem: 'Add Menu Item', register: 'Orders & Register' },
    { type: ' Services ', addItem: 'Add Service', register: 'Services & Register' },
    { type: 'salon', addItem: 'Add Product', register: 'Point of Sale' },
    { type: null, addItem: 'Add Product', register: 'Point of Sale' },
  ])('$type', ({ type, addItem, register }) => {
    const w = wordingFor(type);
    expect(w.addItem).toBe(addItem);
    expect(w.register).toBe(register);
  });
});
