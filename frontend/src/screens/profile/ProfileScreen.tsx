// My profile: the signed-in person's name and PIN, the organisation's profile, what this
// person has sold, and signing this terminal out of the shop.
import { useEffect, useState, type ReactNode } from 'react';
import { Alert, Badge, Button, Card, Group, List, PasswordInput, Select, SimpleGrid, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { SignOutTerminal, UpdateTenantProfile, UpdateUserProfile } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys, useMySales, useSignOutStatus, useTenantConfig, useTenantProfile } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { useSession } from '../../session/session';
import { normaliseBusinessType } from '../../session/wording';
import { newPinError } from '../signin/pin';
import { ConfirmModal } from '../teams/ConfirmModal';
import { strandedWork } from './signOutWork';

function Panel({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Card withBorder padding="md">
      <Stack gap="sm">
        <Title order={5}>{title}</Title>
        {children}
      </Stack>
    </Card>
  );
}

function MyAccount() {
  const session = useSession();
  const user = session.user;
  const { running, error, run } = useAction([keys.session, keys.users, keys.signInProfiles]);
  const [name, setName] = useState('');
  const [pin, setPin] = useState('');
  const [pinAgain, setPinAgain] = useState('');
  const [pinError, setPinError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  useEffect(() => setName(user?.username ?? ''), [user?.username]);
  if (!user) return null;
  const mayChange = session.can('teams:write');

  const save = async () => {
    setDone(null);
    const newPin = pin.trim();
    const bad = newPin ? (newPinError(newPin) ?? (newPin !== pinAgain.trim() ? 'The two PINs differ' : null)) : null;
    setPinError(bad);
    if (bad) return;
    if (await run(() => UpdateUserProfile(user.id, name.trim(), newPin), 'profile')) {
      setPin('');
      setPinAgain('');
      setDone(newPin ? 'Saved. Use your new PIN next time you sign in.' : 'Your name is changed.');
    }
  };

  return (
    <Panel title="You">
      <Group gap="xs">
        <Text fw={600} data-testid="profile-name">
          {user.username}
        </Text>
        <Badge variant="light">{user.role?.name ?? 'No role'}</Badge>
      </Group>
      {mayChange ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <Stack gap="sm">
            <TextInput label="Name" description="Shown on the sign-in pad and on receipts" value={name} onChange={(e) => setName(e.currentTarget.value)} data-testid="my-name" />
            <SimpleGrid cols={2}>
              <PasswordInput
                label="New PIN"
                inputMode="numeric"
                autoComplete="new-password"
                value={pin}
                error={pinError}
                onChange={(e) => setPin(e.currentTarget.value)}
                data-testid="my-pin"
              />
              <PasswordInput label="New PIN again" inputMode="numeric" autoComplete="new-password" value={pinAgain} onChange={(e) => setPinAgain(e.currentTarget.value)} data-testid="my-pin-again" />
            </SimpleGrid>
            <Text size="xs" c="dimmed">
              Leave the PIN empty to keep it; a new one has at least 4 digits.
            </Text>
            {error && <Alert color="red">{error}</Alert>}
            {done && (
              <Alert color="teal" data-testid="my-saved">
                {done}
              </Alert>
            )}
            <Group>
              <Button type="submit" loading={running === 'profile'} disabled={!name.trim() || (name.trim() === user.username && !pin.trim())} data-testid="save-me">
                Save name and PIN
              </Button>
            </Group>
          </Stack>
        </form>
      ) : (
        <Text size="sm" c="dimmed">
          Your name and PIN are changed by someone who manages the team.
        </Text>
      )}
    </Panel>
  );
}

const BUSINESS_TYPES = [
  { value: 'retail', label: 'Retail shop' },
  { value: 'food_hospitality', label: 'Restaurant, café or bar' },
  { value: 'services', label: 'Services' },
];

function Organisation() {
  const session = useSession();
  const profile = useTenantProfile();
  const config = useTenantConfig();
  const { running, error, run } = useAction([keys.tenantProfile, keys.tenantConfig]);
  const [name, setName] = useState('');
  const [type, setType] = useState('retail');
  const [saved, setSaved] = useState(false);
  const storedName = profile.data?.name || config.data?.company_name || '';
  const storedType = normaliseBusinessType(profile.data?.business_type || config.data?.business_type);
  useEffect(() => {
    setName(storedName);
    setType(storedType);
  }, [storedName, storedType]);
  const canWrite = session.can('settings:write');

  const save = async () => {
    setSaved(false);
    if (await run(() => UpdateTenantProfile(null, JSON.stringify({ name: name.trim(), business_type: type })), 'org')) setSaved(true);
  };

  return (
    <Panel title="Organisation">
      {profile.error && (
        <Alert color="yellow" data-testid="org-error">
          The cloud's copy could not be read ({errorText(profile.error)}); showing what this terminal knows.
        </Alert>
      )}
      <TextInput label="Name" value={name} disabled={!canWrite} onChange={(e) => setName(e.currentTarget.value)} data-testid="org-name" />
      <Select label="Kind of business" data={BUSINESS_TYPES} value={type} allowDeselect={false} disabled={!canWrite} onChange={(v) => setType(v ?? 'retail')} />
      <Text size="sm" c="dimmed">
        VAT rate: {config.data?.vat_rate ?? 0}%
      </Text>
      {error && <Alert color="red">{error}</Alert>}
      {saved && <Alert color="teal">The organisation's profile is saved.</Alert>}
      {canWrite ? (
        <Group>
          <Button variant="light" loading={running === 'org'} disabled={!name.trim()} onClick={() => void save()} data-testid="save-org">
            Save organisation
          </Button>
        </Group>
      ) : (
        <Text size="sm" c="dimmed">
          Only someone who may change settings can change the organisation's profile.
        </Text>
      )}
    </Panel>
  );
}

function MySales() {
  const sales = useMySales();
  const s = sales.data;
  return (
    <Panel title="What you sold">
      {sales.error && <Alert color="red">{errorText(sales.error)}</Alert>}
      {s && (
        <>
          <SimpleGrid cols={3}>
            <Stack gap={0}>
              <Text size="xs" c="dimmed">
                Sales
              </Text>
              <Text fw={700} data-testid="my-sale-count">
                {s.sale_count}
              </Text>
            </Stack>
            <Stack gap={0}>
              <Text size="xs" c="dimmed">
                Items sold
              </Text>
              <Text fw={700} data-testid="my-items-sold">
                {s.items_sold}
              </Text>
            </Stack>
            <Stack gap={0}>
              <Text size="xs" c="dimmed">
                Takings
              </Text>
              <Text fw={700}>{money(s.total)}</Text>
            </Stack>
          </SimpleGrid>
          {(s.items ?? []).length > 0 ? (
            <Table>
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Item</Table.Th>
                  <Table.Th ta="right">Units</Table.Th>
                  <Table.Th ta="right">Value</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {(s.items ?? []).map((i) => (
                  <Table.Tr key={`${i.product_name}\u0000${i.variant_name}`} data-testid="my-item">
                    <Table.Td>
                      {i.product_name}
                      {i.variant_name && i.variant_name !== 'Standard' && i.variant_name !== 'Default' ? ` · ${i.variant_name}` : ''}
                    </Table.Td>
                    <Table.Td ta="right">{i.quantity}</Table.Td>
                    <Table.Td ta="right">{money(i.total)}</Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          ) : (
            <Text size="sm" c="dimmed">
              Nothing sold yet.
            </Text>
          )}
        </>
      )}
    </Panel>
  );
}

function ThisTerminal() {
  const session = useSession();
  const status = useSignOutStatus();
  const queryClient = useQueryClient();
  const [confirming, setConfirming] = useState(false);
  const s = status.data;
  const work = strandedWork(s);
  const canSignOut = session.can('settings:write');

  return (
    <Panel title="This terminal">
      {status.error && <Alert color="red">{errorText(status.error)}</Alert>}
      {s && (
        <Text size="sm">
          {s.terminal_name || 'This terminal'} · {s.branch_name || 'its branch'} · {s.company_name}
        </Text>
      )}
      {s &&
        (work.length === 0 ? (
          <Text size="sm" c="dimmed">
            Everything here has reached the cloud: signing out loses nothing.
          </Text>
        ) : (
          <Alert color="yellow" title="Not yet safe to sign out" data-testid="stranded-work">
            <List size="sm">
              {work.map((w) => (
                <List.Item key={w}>{w}</List.Item>
              ))}
            </List>
          </Alert>
        ))}
      {canSignOut ? (
        <Group>
          <Button color="red" variant="light" onClick={() => setConfirming(true)} disabled={!s} data-testid="sign-out-terminal">
            Sign this terminal out
          </Button>
        </Group>
      ) : (
        <Text size="sm" c="dimmed">
          Only someone who may change settings can sign this terminal out.
        </Text>
      )}
      <ConfirmModal
        opened={confirming}
        title="Sign this terminal out"
        color="red"
        confirmLabel={work.length ? 'Sign out and lose this work' : 'Sign out'}
        message={
          work.length ? (
            <Stack gap="xs">
              <Text size="sm">Signing out now erases from this terminal:</Text>
              <List size="sm">
                {work.map((w) => (
                  <List.Item key={w}>{w}</List.Item>
                ))}
              </List>
              <Text size="sm">A copy is archived on this computer, but the cloud never gets it.</Text>
            </Stack>
          ) : (
            'This terminal leaves the shop and its data is cleared; it can be set up again afterwards.'
          )
        }
        onClose={() => setConfirming(false)}
        onConfirm={async () => {
          try {
            await SignOutTerminal(work.length > 0);
          } finally {
            void queryClient.invalidateQueries({ queryKey: keys.signOutStatus });
          }
          await queryClient.invalidateQueries({ queryKey: keys.setupStatus });
          await queryClient.invalidateQueries({ queryKey: keys.session });
        }}
      />
    </Panel>
  );
}

export function ProfileScreen() {
  return (
    <Stack>
      <Title order={3}>My profile</Title>
      <SimpleGrid cols={{ base: 1, md: 2 }}>
        <Stack>
          <MyAccount />
          <Organisation />
        </Stack>
        <Stack>
          <MySales />
          <ThisTerminal />
        </Stack>
      </SimpleGrid>
    </Stack>
  );
}
