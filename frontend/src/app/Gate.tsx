// The window's first decision: onboarding, the sign-in pad or the app (rules in gate.ts).
import { Alert, Button, Center, Loader, Stack } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { CheckSetupStatus, isUnknownOperation, type SetupStatus } from '../api/app';
import { keys } from '../api/queries';
import { Onboarding } from '../screens/onboarding/Onboarding';
import { SignInPad } from '../screens/signin/SignInPad';
import { useSession } from '../session/session';
import { App } from './App';
import { gateView } from './gate';

async function readSetup(): Promise<SetupStatus | null> {
  try {
    return await CheckSetupStatus();
  } catch (err) {
    if (isUnknownOperation(err)) return null;
    throw err;
  }
}

export function useSetupStatus() {
  return useQuery({ queryKey: keys.setupStatus, queryFn: readSetup, staleTime: Infinity, retry: 0 });
}

export function Gate() {
  const setup = useSetupStatus();
  const session = useSession();
  const queryClient = useQueryClient();
  const view = gateView({
    setup: { pending: setup.isPending, failed: setup.isError, data: setup.data },
    session: { loading: session.loading, failed: session.error !== null, user: session.user },
  });

  switch (view) {
    case 'loading':
      return (
        <Center h="100dvh">
          <Loader />
        </Center>
      );
    case 'error':
      return (
        <Center h="100dvh">
          <Stack maw={480}>
            <Alert color="red" title="The terminal did not answer">
              {(setup.error ?? session.error)?.message}
            </Alert>
            <Button onClick={() => void queryClient.invalidateQueries()}>Try again</Button>
          </Stack>
        </Center>
      );
    case 'onboarding':
      return <Onboarding status={setup.data ?? null} />;
    case 'sign-in':
      return <SignInPad />;
    case 'app':
      return <App />;
  }
}
