// Teams: staff members (add with role, branch and PIN; change role or branch; reset the
// PIN; suspend and reinstate), roles with their permissions in words, attendance, branches,
// terminals and the shop's settings.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Alert, Badge, Button, Checkbox, Divider, Drawer, Group, PasswordInput, Select, SimpleGrid, Stack, Table, Tabs, Text, TextInput, Title } from '@mantine/core';
import { useForm } from '@mantine/form';
import {
  CreateRole,
  CreateUser,
  ReinstateUser,
  SuspendUser,
  UpdateRole,
  UpdateUserBranch,
  UpdateUserProfile,
  UpdateUserRole,
  type Role,
  type User,
} from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys, useAvailablePermissions, useBranches, useRoles, useTenantConfig, useUsers } from '../../api/queries';
import { useSession } from '../../session/session';
import { newPinError } from '../signin/pin';
import { AttendanceTab } from './AttendanceTab';
import { BranchesTab } from './BranchesTab';
import { permissionSummary, permissionWords } from './permissionWords';
import { SettingsTab } from './SettingsTab';
import { groupPermissions, validateNewStaff, validateRole, type NewStaffValues, type RoleFormValues } from './staffForm';
import { TerminalsTab } from './TerminalsTab';

/** The branches staff may be placed in: the tenant's list, with this terminal's own always there. */
function useBranchOptions(): { value: string; label: string }[] {
  const branches = useBranches();
  const config = useTenantConfig();
  return useMemo(() => {
    const options = (branches.data ?? []).map((b) => ({ value: String(b.id), label: b.name || `Branch #${b.id}` }));
    const own = config.data?.branch_id;
    if (own && !options.some((o) => o.value === String(own))) {
      options.unshift({ value: String(own), label: config.data?.branch_name || `Branch #${own}` });
    }
    return options;
  }, [branches.data, config.data]);
}

/** Runs a change and refreshes what it touched; the error is the back end's text. */
function useChange() {
  const { running, error, setError, run: runAction } = useAction([keys.users, keys.roles, keys.signInProfiles]);
  const run = async (what: string, f: () => Promise<unknown>, after?: () => void) => {
    if (await runAction(f, what)) after?.();
  };
  return { busy: running, error, setError, run };
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Stack gap="xs">
      <Divider label={title} labelPosition="left" />
      {children}
    </Stack>
  );
}

// ---- staff --------------------------------------------------------------------------------

function NewStaffDrawer({ opened, onClose, users, roles }: { opened: boolean; onClose: () => void; users: User[]; roles: Role[] }) {
  const branchOptions = useBranchOptions();
  const { busy, error, setError, run } = useChange();
  const form = useForm<NewStaffValues>({
    initialValues: { username: '', pin: '', roleId: '', branchId: '0' },
    validate: (v) => validateNewStaff(v, users),
  });
  useEffect(() => {
    if (!opened) return;
    form.reset();
    setError(null);
  }, [opened]);

  const submit = (v: NewStaffValues) =>
    run('create', () => CreateUser(v.username.trim(), v.pin.trim(), Number(v.roleId), Number(v.branchId)), onClose);

  return (
    <Drawer opened={opened} onClose={onClose} position="right" title="Add a staff member">
      <form onSubmit={form.onSubmit((v) => void submit(v))}>
        <Stack>
          <TextInput label="Name" description="Shown on the sign-in pad" data-autofocus {...form.getInputProps('username')} data-testid="staff-name" />
          <PasswordInput label="PIN" description="At least 4 digits" inputMode="numeric" autoComplete="off" {...form.getInputProps('pin')} data-testid="staff-pin" />
          <Select label="Role" data={roles.map((r) => ({ value: String(r.id), label: r.name }))} {...form.getInputProps('roleId')} data-testid="staff-role" />
          <Select
            label="Branch"
            data={[{ value: '0', label: "This terminal's branch" }, ...branchOptions]}
            allowDeselect={false}
            {...form.getInputProps('branchId')}
          />
          {error && <Alert color="red">{error}</Alert>}
          <Button type="submit" loading={busy === 'create'} data-testid="save-staff">
            Add staff member
          </Button>
        </Stack>
      </form>
    </Drawer>
  );
}

function StaffDrawer({ user, onClose, roles }: { user: User | null; onClose: () => void; roles: Role[] }) {
  const session = useSession();
  const branchOptions = useBranchOptions();
  const { busy, error, setError, run } = useChange();
  const [roleId, setRoleId] = useState('');
  const [branchId, setBranchId] = useState('');
  const [username, setUsername] = useState('');
  const [pin, setPin] = useState('');
  const [pinError, setPinError] = useState<string | null>(null);
  const [reason, setReason] = useState('');
  const [done, setDone] = useState<string | null>(null);

  useEffect(() => {
    if (!user) return;
    setRoleId(String(user.role_id));
    setBranchId(String(user.branch_id));
    setUsername(user.username);
    setPin('');
    setPinError(null);
    setReason('');
    setDone(null);
    setError(null);
  }, [user?.id]);

  if (!user) return <Drawer opened={false} onClose={onClose} />;
  const canWrite = session.can('teams:write');
  const suspended = user.status === 'suspended';
  const ok = (text: string) => () => setDone(text);

  return (
    <Drawer opened onClose={onClose} position="right" size="md" title={user.username}>
      <Stack>
        <Group gap="xs">
          <Badge variant="light">{user.role?.name ?? 'No role'}</Badge>
          {suspended ? <Badge color="red">Suspended</Badge> : <Badge color="teal">Active</Badge>}
        </Group>
        {suspended && (
          <Text size="sm" c="dimmed">
            {user.suspended_reason ? `Reason: ${user.suspended_reason}` : 'No reason given'}
            {user.suspended_by ? ` · by ${user.suspended_by}` : ''}
          </Text>
        )}
        {done && (
          <Alert color="teal" withCloseButton onClose={() => setDone(null)} data-testid="staff-done">
            {done}
          </Alert>
        )}
        {error && (
          <Alert color="red" data-testid="staff-error">
            {error}
          </Alert>
        )}
        {canWrite && (
          <>
            <Section title="Role">
              <Group align="end" wrap="nowrap">
                <Select style={{ flex: 1 }} aria-label="Role" data={roles.map((r) => ({ value: String(r.id), label: r.name }))} value={roleId} onChange={(v) => setRoleId(v ?? '')} allowDeselect={false} />
                <Button
                  variant="light"
                  disabled={!roleId || roleId === String(user.role_id)}
                  loading={busy === 'role'}
                  onClick={() => void run('role', () => UpdateUserRole(user.id, Number(roleId)), ok('Role changed.'))}
                >
                  Change role
                </Button>
              </Group>
            </Section>
            <Section title="Branch">
              <Group align="end" wrap="nowrap">
                <Select style={{ flex: 1 }} aria-label="Branch" data={branchOptions} value={branchId} onChange={(v) => setBranchId(v ?? '')} allowDeselect={false} placeholder="No branches known" />
                <Button
                  variant="light"
                  disabled={!branchId || branchId === String(user.branch_id)}
                  loading={busy === 'branch'}
                  onClick={() => void run('branch', () => UpdateUserBranch(user.id, Number(branchId)), ok('Branch changed.'))}
                >
                  Move
                </Button>
              </Group>
            </Section>
            <Section title="Name and PIN">
              <TextInput label="Name" value={username} onChange={(e) => setUsername(e.currentTarget.value)} />
              <PasswordInput
                label="New PIN"
                description="Leave empty to keep the PIN"
                inputMode="numeric"
                autoComplete="off"
                value={pin}
                error={pinError}
                onChange={(e) => setPin(e.currentTarget.value)}
              />
              <Button
                variant="light"
                loading={busy === 'profile'}
                disabled={!username.trim() || (username.trim() === user.username && !pin.trim())}
                onClick={() => {
                  const bad = pin.trim() ? newPinError(pin) : null;
                  setPinError(bad);
                  if (!bad) void run('profile', () => UpdateUserProfile(user.id, username.trim(), pin.trim()), ok(pin.trim() ? 'PIN reset.' : 'Name changed.'));
                }}
              >
                Save name and PIN
              </Button>
            </Section>
            <Section title={suspended ? 'Reinstate' : 'Suspend'}>
              {suspended ? (
                <Button color="teal" variant="light" loading={busy === 'reinstate'} onClick={() => void run('reinstate', () => ReinstateUser(user.id), ok(`${user.username} is reinstated.`))}>
                  Reinstate {user.username}
                </Button>
              ) : (
                <>
                  <TextInput label="Reason" value={reason} onChange={(e) => setReason(e.currentTarget.value)} />
                  <Button color="red" variant="light" loading={busy === 'suspend'} onClick={() => void run('suspend', () => SuspendUser(user.id, reason.trim()), ok(`${user.username} is suspended.`))}>
                    Suspend {user.username}
                  </Button>
                </>
              )}
            </Section>
          </>
        )}
      </Stack>
    </Drawer>
  );
}

function StaffTab() {
  const session = useSession();
  const users = useUsers();
  const roles = useRoles();
  const branchOptions = useBranchOptions();
  const [adding, setAdding] = useState(false);
  const [openId, setOpenId] = useState<number | null>(null);
  const list = users.data ?? [];
  const open = list.find((u) => u.id === openId) ?? null;
  const branchName = (id: number) => branchOptions.find((b) => b.value === String(id))?.label ?? (id ? `Branch #${id}` : '—');

  return (
    <Stack>
      <Group justify="space-between">
        <Text c="dimmed" size="sm">
          {list.length} {list.length === 1 ? 'person' : 'people'}
        </Text>
        {session.can('teams:write') && (
          <Button onClick={() => setAdding(true)} data-testid="add-staff">
            Add staff member
          </Button>
        )}
      </Group>
      {users.error && <Alert color="red">{errorText(users.error)}</Alert>}
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Name</Table.Th>
            <Table.Th>Role</Table.Th>
            <Table.Th>Branch</Table.Th>
            <Table.Th>Status</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {list.map((u) => (
            <Table.Tr key={u.id} onClick={() => setOpenId(u.id)} style={{ cursor: 'pointer' }} data-testid="staff-row">
              <Table.Td>{u.username}</Table.Td>
              <Table.Td>{u.role?.name ?? '—'}</Table.Td>
              <Table.Td>{branchName(u.branch_id)}</Table.Td>
              <Table.Td>{u.status === 'suspended' ? <Badge color="red">Suspended</Badge> : <Badge color="teal">Active</Badge>}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      <NewStaffDrawer opened={adding} onClose={() => setAdding(false)} users={list} roles={roles.data ?? []} />
      <StaffDrawer user={open} onClose={() => setOpenId(null)} roles={roles.data ?? []} />
    </Stack>
  );
}

// ---- roles --------------------------------------------------------------------------------

function RoleDrawer({ role, onClose, roles }: { role: Role | 'new' | null; onClose: () => void; roles: Role[] }) {
  const available = useAvailablePermissions();
  const session = useSession();
  const { busy, error, setError, run } = useChange();
  const editing = role && role !== 'new' ? role : null;
  const form = useForm<RoleFormValues>({
    initialValues: { name: '', permissions: [] },
    validate: (v) => validateRole(v, roles, editing),
  });
  useEffect(() => {
    if (role === null) return;
    form.setValues({ name: editing?.name ?? '', permissions: [...(editing?.permissions ?? [])] });
    form.resetDirty();
    form.clearErrors();
    setError(null);
  }, [role]);

  // The role's own permissions stay offered even when the list no longer names them.
  const groups = groupPermissions([...(available.data ?? []), ...(editing?.permissions ?? [])]);
  const canWrite = session.can('teams:write');
  const submit = (v: RoleFormValues) =>
    run('save', () => (editing ? UpdateRole(editing.id, v.name.trim(), v.permissions) : CreateRole(v.name.trim(), v.permissions)), onClose);

  return (
    <Drawer opened={role !== null} onClose={onClose} position="right" size="lg" title={editing ? editing.name : 'New role'}>
      <form onSubmit={form.onSubmit((v) => void submit(v))}>
        <Stack>
          <TextInput label="Role name" {...form.getInputProps('name')} data-testid="role-name" disabled={!canWrite} />
          <Checkbox.Group label="Permissions" {...form.getInputProps('permissions')}>
            <SimpleGrid cols={2} mt="xs">
              {groups.map((g) => (
                <Stack key={g.area} gap={4}>
                  <Text size="xs" fw={700} c="dimmed">
                    {g.label}
                  </Text>
                  {g.permissions.map((p) => {
                    const words = permissionWords(p);
                    return <Checkbox key={p} value={p} label={words.label} description={words.description} disabled={!canWrite} />;
                  })}
                </Stack>
              ))}
            </SimpleGrid>
          </Checkbox.Group>
          {error && <Alert color="red">{error}</Alert>}
          {canWrite && (
            <Button type="submit" loading={busy === 'save'} data-testid="save-role">
              {editing ? 'Save role' : 'Create role'}
            </Button>
          )}
        </Stack>
      </form>
    </Drawer>
  );
}

function RolesTab() {
  const session = useSession();
  const roles = useRoles();
  const [open, setOpen] = useState<Role | 'new' | null>(null);
  const list = roles.data ?? [];
  return (
    <Stack>
      <Group justify="flex-end">
        {session.can('teams:write') && (
          <Button onClick={() => setOpen('new')} data-testid="add-role">
            New role
          </Button>
        )}
      </Group>
      {roles.error && <Alert color="red">{errorText(roles.error)}</Alert>}
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Role</Table.Th>
            <Table.Th>Permissions</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {list.map((r) => (
            <Table.Tr key={r.id} onClick={() => setOpen(r)} style={{ cursor: 'pointer' }} data-testid="role-row">
              <Table.Td>{r.name}</Table.Td>
              <Table.Td>
                <Text size="xs" c="dimmed" lineClamp={2}>
                  {r.grants_everything ? 'Everything' : permissionSummary(r.permissions) || 'None'}
                </Text>
              </Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      <RoleDrawer role={open} onClose={() => setOpen(null)} roles={list} />
    </Stack>
  );
}

export function TeamsScreen() {
  return (
    <Stack>
      <Title order={3}>Teams</Title>
      <Tabs defaultValue="staff" keepMounted={false}>
        <Tabs.List mb="md">
          <Tabs.Tab value="staff">Staff</Tabs.Tab>
          <Tabs.Tab value="roles">Roles</Tabs.Tab>
          <Tabs.Tab value="attendance">Attendance</Tabs.Tab>
          <Tabs.Tab value="branches">Branches</Tabs.Tab>
          <Tabs.Tab value="terminals">Terminals</Tabs.Tab>
          <Tabs.Tab value="settings">Settings</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="staff">
          <StaffTab />
        </Tabs.Panel>
        <Tabs.Panel value="roles">
          <RolesTab />
        </Tabs.Panel>
        <Tabs.Panel value="attendance">
          <AttendanceTab />
        </Tabs.Panel>
        <Tabs.Panel value="branches">
          <BranchesTab />
        </Tabs.Panel>
        <Tabs.Panel value="terminals">
          <TerminalsTab />
        </Tabs.Panel>
        <Tabs.Panel value="settings">
          <SettingsTab />
        </Tabs.Panel>
      </Tabs>
    </Stack>
  );
}
