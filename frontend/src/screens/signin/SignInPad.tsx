// The profile-and-PIN pad: staff pick their name and enter their PIN to sign in, or to
// clock in or out without signing in.
import { useState, type FormEvent } from 'react';
import { Alert, Button, Center, Group, Paper, PasswordInput, SimpleGrid, Stack, Text, Title, UnstyledButton } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { ClockInByPin, ClockOutByPin, GetSignInProfiles, isUnknownOperation, Login, type SignInProfile } from '../../api/app';
import { keys, useTenantConfig } from '../../api/queries';
import { navigate, pathFromHash } from '../../app/router';
import { landingPath } from '../../session/permissions';
import { useSession } from '../../session/session';
import { cleanPin, clockNote, pressKey, type PadKey } from './pin';
import { errorText } from '../../api/action';

const KEYS: PadKey[] = ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'clear', '0', 'back'];
const KEY_LABEL: Partial<Record<PadKey, string>> = { clear: 'Clear', back: '⌫' };


type Busy = null | 'sign-in' | 'in' | 'out';

export function SignInPad() {
  const session = useSession();
  const config = useTenantConfig();
  const profiles = useQuery({ queryKey: keys.signInProfiles, queryFn: GetSignInProfiles, staleTime: 0 });
  const [who, setWho] = useState<SignInProfile | null>(null);
  const [pin, setPin] = useState('');
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);

  const choose = (p: SignInProfile | null) => {
    setWho(p);
    setPin('');
    setError(null);
    if (p) setNote(null);
  };

  const signIn = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!who || !pin || busy) return;
    setBusy('sign-in');
    setError(null);
    try {
      const user = await Login(who.id, pin);
      session.signIn(user);
      // The screen the previous user left may not be one this user may open.
      const here = pathFromHash(window.location.hash);
      const to = landingPath(here, user);
      if (to && to !== here) navigate(to, true);
    } catch (err) {
      // The back end's own words: "invalid PIN", the throttle's wait, a suspension.
      setError(errorText(err));
      setPin('');
      setBusy(null);
    }
  };

  const clock = async (kind: 'in' | 'out') => {
    if (!who || !pin || busy) return;
    setBusy(kind);
    setError(null);
    try {
      const card = await (kind === 'in' ? ClockInByPin : ClockOutByPin)(who.id, pin);
      setNote(clockNote(kind, who.username, card));
      choose(null);
    } catch (err) {
      setError(isUnknownOperation(err) ? 'Clocking in and out is not available on this terminal yet.' : errorText(err));
      setPin('');
    } finally {
      setBusy(null);
    }
  };

  const company = config.data?.company_name;
  return (
    <Center mih="100dvh" p="md">
      <Paper withBorder p="xl" w={520} maw="100%">
        <Stack>
          <Group gap="sm">
            <img src="./logo.svg" alt="" width={32} height={32} />
            <div>
              <Title order={3}>{who ? `Hello, ${who.username}` : 'Who is working?'}</Title>
              {company && (
                <Text size="sm" c="dimmed">
                  {company}
                  {config.data?.branch_name ? ` · ${config.data.branch_name}` : ''}
                </Text>
              )}
            </div>
          </Group>

          {note && (
            <Alert color="teal" data-testid="pad-note" withCloseButton onClose={() => setNote(null)}>
              {note}
            </Alert>
          )}

          {!who ? (
            <>
              {profiles.error && <Alert color="red">{errorText(profiles.error)}</Alert>}
              {profiles.data && profiles.data.length === 0 && <Text c="dimmed">No staff profiles yet.</Text>}
              <SimpleGrid cols={3} spacing="sm">
                {(profiles.data ?? []).map((p) => (
                  <UnstyledButton key={p.id} onClick={() => choose(p)} data-testid="profile" className="pad-profile" aria-label={p.username}>
                    <Text fw={600} truncate>
                      {p.username}
                    </Text>
                    <Text size="xs" c="dimmed" truncate>
                      {p.role_name || 'No role'}
                    </Text>
                  </UnstyledButton>
                ))}
              </SimpleGrid>
            </>
          ) : (
            <form onSubmit={(e) => void signIn(e)}>
              <Stack gap="sm">
                <PasswordInput
                  label="PIN"
                  value={pin}
                  onChange={(e) => setPin(cleanPin(e.currentTarget.value))}
                  inputMode="numeric"
                  autoComplete="off"
                  autoFocus
                  data-testid="pin"
                />
                <SimpleGrid cols={3} spacing={6}>
                  {KEYS.map((k) => (
                    <Button key={k} variant="default" size="lg" onClick={() => setPin((p) => pressKey(p, k))} aria-label={KEY_LABEL[k] ?? k}>
                      {KEY_LABEL[k] ?? k}
                    </Button>
                  ))}
                </SimpleGrid>
                {error && (
                  <Alert color="red" data-testid="pad-error">
                    {error}
                  </Alert>
                )}
                <Button type="submit" size="md" disabled={!pin} loading={busy === 'sign-in'}>
                  Sign in
                </Button>
                <Group grow gap="xs">
                  <Button variant="light" disabled={!pin || busy !== null} loading={busy === 'in'} onClick={() => void clock('in')}>
                    Clock in
                  </Button>
                  <Button variant="light" disabled={!pin || busy !== null} loading={busy === 'out'} onClick={() => void clock('out')}>
                    Clock out
                  </Button>
                </Group>
                <Button variant="subtle" onClick={() => choose(null)}>
                  Choose another profile
                </Button>
              </Stack>
            </form>
          )}
        </Stack>
      </Paper>
    </Center>
  );
}
