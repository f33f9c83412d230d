import { useEffect } from 'react';
import { Alert, AppShell, Badge, Group, NavLink, ScrollArea, Stack, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { invalidateOnEvents, useTenantConfig } from '../api/queries';
import { ErrorBoundary } from '../errors/ErrorBoundary';
import { useSession } from '../session/session';
import { visibleRoutes } from '../session/permissions';
import { ConnectivityBadge } from './ConnectivityBadge';
import { navigate, usePath } from './router';
import { DEFAULT_PATH, findScreen, SCREENS, screenTitle, type Screen } from './routes';
import { SignOutButton } from './SignOutButton';
import { SuspensionNotice } from './SuspensionNotice';

function NavList({ screens, path, businessType }: { screens: Screen[]; path: string; businessType?: string }) {
  return (
    <Stack gap={2}>
      {screens.map((s) => (
        <NavLink
          key={s.path}
          href={`#${s.path}`}
          label={screenTitle(s, businessType)}
          active={s.path === path || (s.aliases ?? []).includes(path)}
          variant="filled"
        />
      ))}
    </Stack>
  );
}

export function App() {
  const path = usePath();
  const screen = findScreen(path);
  const session = useSession();
  const config = useTenantConfig();
  const queryClient = useQueryClient();
  const businessType = config.data?.business_type;
  const allowed = visibleRoutes(SCREENS, session.user);
  const mayOpen = screen ? allowed.includes(screen) : false;

  useEffect(() => invalidateOnEvents(queryClient), [queryClient]);

  useEffect(() => {
    if (path === '/') navigate(DEFAULT_PATH, true);
  }, [path]);

  const title = screen ? screenTitle(screen, businessType) : '';
  useEffect(() => {
    document.title = title ? `${title} · Zentrel` : 'Zentrel';
  }, [title]);

  const company = config.data?.company_name;
  // The shop's branch, not the computer's name.
  const branch = config.data?.branch_name;

  return (
    <AppShell navbar={{ width: 220, breakpoint: 0 }} header={{ height: 52 }} padding="md">
      <AppShell.Header>
        <Group h="100%" px="md" justify="space-between" wrap="nowrap">
          <Group gap="sm" wrap="nowrap">
            <img src="./logo.svg" alt="" width={28} height={28} />
            <Text fw={700}>Zentrel</Text>
            <Text c="dimmed" size="sm" truncate>
              {title}
            </Text>
          </Group>
          <Group gap="sm" wrap="nowrap">
            {company && (
              <Text size="sm" c="dimmed" truncate maw={280} data-testid="company-name">
                {company}
                {branch ? ` · ${branch}` : ''}
              </Text>
            )}
            {session.user && <Badge variant="light">{session.user.username}</Badge>}
            <ConnectivityBadge />
            {session.user && (
              <SignOutButton />
            )}
          </Group>
        </Group>
      </AppShell.Header>
      <AppShell.Navbar p="xs">
        <AppShell.Section grow component={ScrollArea}>
          <nav aria-label="Main">
            <NavList screens={allowed.filter((s) => s.group === 'main')} path={path} businessType={businessType} />
          </nav>
        </AppShell.Section>
        <AppShell.Section>
          <nav aria-label="Account">
            <NavList screens={allowed.filter((s) => s.group === 'account')} path={path} businessType={businessType} />
          </nav>
        </AppShell.Section>
      </AppShell.Navbar>
      <AppShell.Main>
        <SuspensionNotice config={config.data ?? null} />
        <ErrorBoundary key={path} area="screen">
          {screen && mayOpen ? (
            screen.render(path)
          ) : path === '/' ? null : (
            <Alert color="gray" title={screen ? 'Not available' : 'Not found'}>
              {screen ? 'Your role does not open this screen.' : `There is no screen at ${path}.`}{' '}
              <a href={`#${DEFAULT_PATH}`}>Back to the till</a>
            </Alert>
          )}
        </ErrorBoundary>
      </AppShell.Main>
    </AppShell>
  );
}
