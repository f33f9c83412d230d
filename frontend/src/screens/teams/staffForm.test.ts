import { describe, expect, it } from 'vitest';
import { groupPermissions, validateNewStaff, validateRole, type NewStaffValues, type RoleFormValues } from './staffForm';

const users = [{ username: 'Admin' }, { username: 'bola' }];
const staff = (over: Partial<NewStaffValues> = {}): NewStaffValues => ({ username: 'Chidi', pin: '2468', roleId: '2', branchId: '0', ...over });

describe('new staff form', () => {
  it.each<{ name: string; v: NewStaffValues; errors: string[] }>([
    { name: 'complete', v: staff(), errors: [] },
    { name: 'blank name', v: staff({ username: ' ' }), errors: ['username'] },
    { name: 'name taken in another case', v: staff({ username: ' BOLA ' }), errors: ['username'] },
    { name: 'short PIN', v: staff({ pin: '123' }), errors: ['pin'] },
    { name: 'PIN with letters', v: staff({ pin: '12ab' }), errors: ['pin'] },
    { name: 'no role', v: staff({ roleId: '' }), errors: ['roleId'] },
  ])('$name', ({ v, errors }) => {
    expect(Object.keys(validateNewStaff(v, users)).sort()).toEqual(errors.sort());
  });
});

describe('role form', () => {
  const roles = [
    { id: 1, name: 'Super Admin' },
    { id: 2, name: 'Cashier' },
  ];
  const role = (over: Partial<RoleFormValues> = {}): RoleFormValues => ({ name: 'Supervisor', permissions: ['pos:read'], ...over });
  it.each<{ name: string; v: RoleFormValues; editing: { id: number; name: string } | null; errors: string[] }>([
    { name: 'new role', v: role(), editing: null, errors: [] },
    { name: 'blank name', v: role({ name: '' }), editing: null, errors: ['name'] },
    { name: 'name of another role', v: role({ name: 'cashier' }), editing: null, errors: ['name'] },
    { name: 'a role keeps its own name', v: role({ name: 'Cashier' }), editing: roles[1]!, errors: [] },
    { name: 'Super Admin renamed', v: role({ name: 'Owner' }), editing: roles[0]!, errors: ['name'] },
    { name: 'Super Admin with new permissions', v: role({ name: 'Super Admin', permissions: ['pos:read', 'teams:read'] }), editing: roles[0]!, errors: [] },
    { name: 'no permissions', v: role({ permissions: [] }), editing: null, errors: ['permissions'] },
  ])('$name', ({ v, editing, errors }) => {
    expect(Object.keys(validateRole(v, roles, editing)).sort()).toEqual(errors.sort());
  });

  it('groups permissions by area in the order given', () => {
    expect(groupPermissions(['pos:read', 'inventory:read', 'pos:write', 'branches:read_all', 'pos:read', 'odd'])).toEqual([
      { area: 'pos', label: 'Till', permissions: ['pos:read', 'pos:write'] },
      { area: 'inventory', label: 'Inventory', permissions: ['inventory:read'] },
      { area: 'branches', label: 'Branches', permissions: ['branches:read_all'] },
      { area: 'odd', label: 'odd', permissions: ['odd'] },
    ]);
  });
});
