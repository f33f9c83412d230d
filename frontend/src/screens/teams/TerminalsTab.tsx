// Terminals: the tenant's tills as the cloud lists them, this one marked. Renaming,
// suspending (with a reason), reinstating and removing ask for the account password, which
// the cloud checks; each is confirmed first. Without the cloud only this terminal is shown
// and nothing can be changed.
import { useEffect, useState } from 'react';
import { Alert, Badge, Button, Group, Stack, Table, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { RemoveTerminal, RenameTerminal, SetTerminalStatus, type TerminalInfo } from '../../api/app';
import { errorText } from '../../api/action';
import { keys, useBranches, useTerminals } from '../../api/queries';
import { useSession } from '../../session/session';
import { ConfirmModal } from './ConfirmModal';

type Change = { kind: 'rename' | 'suspend' | 'reinstate' | 'remove'; terminal: TerminalInfo };

const terminalName = (t: TerminalInfo) => t.name || t.device_name || t.id;

export function TerminalsTab() {
  const session = useSession();
  const terminals = useTerminals();
  const branches = useBranches();
  const queryClient = useQueryClient();
  const [change, setChange] = useState<Change | null>(null);
  const [text, setText] = useState('');
  useEffect(() => setText(change?.kind === 'rename' ? terminalName(change.terminal) : ''), [change]);

  const list = terminals.data ?? [];
  const offline = list.some((t) => t.offline);
  const canWrite = session.can('teams:write') && !offline;
  const branchName = (id: number | undefined) => branches.data?.find((b) => b.id === id)?.name ?? (id ? `Branch #${id}` : '—');

  const done = async () => {
    await Promise.all([queryClient.invalidateQueries({ queryKey: keys.terminals }), queryClient.invalidateQueries({ queryKey: keys.tenantConfig })]);
  };

  const t = change?.terminal;
  const name = t ? terminalName(t) : '';
  const modal = (() => {
    switch (change?.kind) {
      case 'rename':
        return {
          title: `Rename ${name}`,
          message: 'The new name shows on receipts and in the list of terminals.',
          confirmLabel: 'Rename',
          color: 'blue',
          ready: text.trim() !== '' && text.trim() !== name,
          run: (pw: string) => RenameTerminal(t!.id, text.trim(), pw),
        };
      case 'suspend':
        return {
          title: `Suspend ${name}`,
          message: t?.is_self
            ? 'This is the terminal you are using: it stops selling until someone reinstates it.'
            : `${name} stops selling until someone reinstates it.`,
          confirmLabel: 'Suspend',
          color: 'red',
          ready: text.trim() !== '',
          run: (pw: string) => SetTerminalStatus(t!.id, 'suspended', text.trim(), pw),
        };
      case 'reinstate':
        return {
          title: `Reinstate ${name}`,
          message: `${name} may sell again.`,
          confirmLabel: 'Reinstate',
          color: 'teal',
          ready: true,
          run: (pw: string) => SetTerminalStatus(t!.id, 'active', '', pw),
        };
      case 'remove':
        return {
          title: `Remove ${name}`,
          message: `${name} is signed out of the shop for good and must be set up again to sell. What it has not sent to the cloud stays on it.`,
          confirmLabel: 'Remove terminal',
          color: 'red',
          ready: true,
          run: (pw: string) => RemoveTerminal(t!.id, pw),
        };
      default:
        return null;
    }
  })();

  return (
    <Stack>
      {terminals.error && (
        <Alert color="red" data-testid="terminals-error">
          {errorText(terminals.error)}
        </Alert>
      )}
      {offline && (
        <Alert color="yellow" data-testid="terminals-offline">
          The cloud cannot be reached: only this terminal is shown, and terminals can be changed only while it answers.
        </Alert>
      )}
      <Table highlightOnHover>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Terminal</Table.Th>
            <Table.Th>Branch</Table.Th>
            <Table.Th>Status</Table.Th>
            {canWrite && <Table.Th />}
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {list.map((term) => {
            const suspended = term.status === 'suspended';
            return (
              <Table.Tr key={term.id} data-testid="terminal-row">
                <Table.Td>
                  <Group gap="xs">
                    <Text size="sm">{terminalName(term)}</Text>
                    {term.is_self && (
                      <Badge variant="light" size="sm" data-testid="this-terminal">
                        This terminal
                      </Badge>
                    )}
                  </Group>
                </Table.Td>
                <Table.Td>{branchName(term.branch_id)}</Table.Td>
                <Table.Td>
                  {suspended ? (
                    <Badge color="red" title={term.suspended_reason || undefined}>
                      Suspended
                    </Badge>
                  ) : (
                    <Badge color="teal">Active</Badge>
                  )}
                  {suspended && term.suspended_reason && (
                    <Text size="xs" c="dimmed">
                      {term.suspended_reason}
                    </Text>
                  )}
                </Table.Td>
                {canWrite && (
                  <Table.Td>
                    <Group gap="xs" justify="flex-end" wrap="nowrap">
                      <Button size="xs" variant="light" onClick={() => setChange({ kind: 'rename', terminal: term })}>
                        Rename
                      </Button>
                      {suspended ? (
                        <Button size="xs" variant="light" color="teal" onClick={() => setChange({ kind: 'reinstate', terminal: term })}>
                          Reinstate
                        </Button>
                      ) : (
                        <Button size="xs" variant="light" color="red" onClick={() => setChange({ kind: 'suspend', terminal: term })}>
                          Suspend
                        </Button>
                      )}
                      {!term.is_self && (
                        <Button size="xs" variant="subtle" color="red" onClick={() => setChange({ kind: 'remove', terminal: term })}>
                          Remove
                        </Button>
                      )}
                    </Group>
                  </Table.Td>
                )}
              </Table.Tr>
            );
          })}
        </Table.Tbody>
      </Table>
      <ConfirmModal
        opened={modal !== null}
        title={modal?.title ?? ''}
        message={modal?.message ?? ''}
        confirmLabel={modal?.confirmLabel ?? ''}
        color={modal?.color}
        ready={modal?.ready}
        askPassword
        onClose={() => setChange(null)}
        onConfirm={async (pw) => {
          try {
            await modal?.run(pw);
          } finally {
            await done();
          }
        }}
      >
        {change?.kind === 'rename' && <TextInput label="New name" data-autofocus value={text} onChange={(e) => setText(e.currentTarget.value)} data-testid="terminal-name" />}
        {change?.kind === 'suspend' && <TextInput label="Reason" data-autofocus value={text} onChange={(e) => setText(e.currentTarget.value)} data-testid="suspend-reason" />}
      </ConfirmModal>
    </Stack>
  );
}
