// Branches: the tenant's branches with their operating hours; a new branch (made on the
// cloud), this terminal moved to another branch, and a branch's hours with the automatic
// closing of shifts some grace minutes after closing time.
import { useEffect, useState } from 'react';
import { Alert, Badge, Button, Checkbox, Drawer, Group, NumberInput, Stack, Switch, Table, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { useQueryClient } from '@tanstack/react-query';
import { CreateBranchRemote, RebindTerminalBranch, UpdateBranchOperatingHours, type Branch } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys, useBranches, useTenantConfig } from '../../api/queries';
import { useSession } from '../../session/session';
import { ConfirmModal } from './ConfirmModal';
import { validateHours, type HoursValues } from './teamsRules';

const fallbackName = (b: Branch) => b.name || `Branch #${b.id}`;

function hoursText(b: Branch): string {
  if (!b.opening_time || !b.closing_time) return 'Not set';
  return `${b.opening_time}–${b.closing_time}`;
}

function NewBranchDrawer({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const { running, error, setError, run } = useAction([keys.branches]);
  const [name, setName] = useState('');
  const [isVirtual, setIsVirtual] = useState(false);
  useEffect(() => {
    if (!opened) return;
    setName('');
    setIsVirtual(false);
    setError(null);
  }, [opened]);
  const submit = async () => {
    if (await run(() => CreateBranchRemote(name.trim(), isVirtual), 'create')) onClose();
  };
  return (
    <Drawer opened={opened} onClose={onClose} position="right" title="New branch">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Stack>
          <TextInput label="Branch name" data-autofocus value={name} onChange={(e) => setName(e.currentTarget.value)} data-testid="branch-name" />
          <Checkbox label="Online only (no shop floor)" checked={isVirtual} onChange={(e) => setIsVirtual(e.currentTarget.checked)} />
          <Text size="xs" c="dimmed">
            Branches are kept by the cloud: this needs a connection.
          </Text>
          {error && (
            <Alert color="red" data-testid="branch-error">
              {error}
            </Alert>
          )}
          <Button type="submit" disabled={!name.trim()} loading={running === 'create'} data-testid="save-branch">
            Create branch
          </Button>
        </Stack>
      </form>
    </Drawer>
  );
}

function HoursDrawer({ branch, name, onClose }: { branch: Branch | null; name: string; onClose: () => void }) {
  const { running, error, setError, run } = useAction([keys.branches]);
  const form = useForm<HoursValues>({
    initialValues: { opening: '', closing: '', autoClose: false, graceMinutes: 30 },
    validate: validateHours,
  });
  useEffect(() => {
    if (!branch) return;
    form.setValues({
      opening: branch.opening_time || '08:00',
      closing: branch.closing_time || '21:00',
      autoClose: branch.auto_close_enabled,
      graceMinutes: branch.auto_close_grace_minutes || 30,
    });
    form.clearErrors();
    setError(null);
  }, [branch?.id]);

  const submit = async (v: HoursValues) => {
    if (!branch) return;
    if (await run(() => UpdateBranchOperatingHours(branch.id, v.opening, v.closing, v.autoClose, Number(v.graceMinutes)), 'hours')) onClose();
  };
  return (
    <Drawer opened={branch !== null} onClose={onClose} position="right" title={branch ? `Hours of ${name}` : ''}>
      <form onSubmit={form.onSubmit((v) => void submit(v))}>
        <Stack>
          <Group grow>
            <TextInput label="Opening time" type="time" {...form.getInputProps('opening')} data-testid="opening-time" />
            <TextInput label="Closing time" type="time" {...form.getInputProps('closing')} data-testid="closing-time" />
          </Group>
          <Text size="xs" c="dimmed">
            A closing time before the opening time means the branch trades past midnight.
          </Text>
          <Switch label="Close open shifts automatically after closing time" {...form.getInputProps('autoClose', { type: 'checkbox' })} data-testid="auto-close" />
          <NumberInput
            label="Grace minutes"
            description="How long after closing time a shift may stay open"
            min={0}
            max={720}
            allowDecimal={false}
            disabled={!form.values.autoClose}
            {...form.getInputProps('graceMinutes')}
            data-testid="grace-minutes"
          />
          {error && <Alert color="red">{error}</Alert>}
          <Button type="submit" loading={running === 'hours'} data-testid="save-hours">
            Save hours
          </Button>
        </Stack>
      </form>
    </Drawer>
  );
}

export function BranchesTab() {
  const session = useSession();
  const branches = useBranches();
  const config = useTenantConfig();
  const queryClient = useQueryClient();
  const [adding, setAdding] = useState(false);
  const [hoursOf, setHoursOf] = useState<Branch | null>(null);
  const [moveTo, setMoveTo] = useState<Branch | null>(null);
  const canWrite = session.can('settings:write');
  const own = config.data?.branch_id ?? 0;
  const list = branches.data ?? [];
  // A branch kept only on this terminal (no cloud yet) may have no name of its own.
  const branchName = (b: Branch) => b.name || (b.id === own && config.data?.branch_name) || fallbackName(b);
  const ownName = config.data?.branch_name || list.find((b) => b.id === own)?.name || 'its branch';

  return (
    <Stack>
      <Group justify="space-between">
        <Text c="dimmed" size="sm">
          {list.length} {list.length === 1 ? 'branch' : 'branches'}
        </Text>
        {canWrite && (
          <Button onClick={() => setAdding(true)} data-testid="add-branch">
            New branch
          </Button>
        )}
      </Group>
      {branches.error && <Alert color="red">{errorText(branches.error)}</Alert>}
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Branch</Table.Th>
            <Table.Th>Hours</Table.Th>
            <Table.Th>Automatic closing</Table.Th>
            {canWrite && <Table.Th />}
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {list.map((b) => (
            <Table.Tr key={b.id} data-testid="branch-row">
              <Table.Td>
                <Group gap="xs">
                  <Text size="sm">{branchName(b)}</Text>
                  {b.id === own && (
                    <Badge variant="light" size="sm">
                      This terminal
                    </Badge>
                  )}
                  {b.is_virtual && (
                    <Badge variant="outline" size="sm">
                      Online
                    </Badge>
                  )}
                </Group>
              </Table.Td>
              <Table.Td>{hoursText(b)}</Table.Td>
              <Table.Td>{b.auto_close_enabled ? `${b.auto_close_grace_minutes} min after closing` : 'Off'}</Table.Td>
              {canWrite && (
                <Table.Td>
                  <Group gap="xs" justify="flex-end" wrap="nowrap">
                    <Button size="xs" variant="light" onClick={() => setHoursOf(b)}>
                      Hours
                    </Button>
                    {b.id !== own && (
                      <Button size="xs" variant="default" onClick={() => setMoveTo(b)}>
                        Use on this terminal
                      </Button>
                    )}
                  </Group>
                </Table.Td>
              )}
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      <NewBranchDrawer opened={adding} onClose={() => setAdding(false)} />
      <HoursDrawer branch={hoursOf} name={hoursOf ? branchName(hoursOf) : ''} onClose={() => setHoursOf(null)} />
      <ConfirmModal
        opened={moveTo !== null}
        title="Move this terminal"
        message={moveTo ? `This terminal leaves ${ownName} and sells for ${branchName(moveTo)} from now on: its catalogue, stock and staff become that branch's.` : ''}
        confirmLabel={moveTo ? `Move to ${branchName(moveTo)}` : 'Move'}
        color="orange"
        onClose={() => setMoveTo(null)}
        onConfirm={async () => {
          if (!moveTo) return;
          await RebindTerminalBranch(moveTo.id, branchName(moveTo));
          // Everything shown was the old branch's.
          await queryClient.invalidateQueries();
        }}
      />
    </Stack>
  );
}
