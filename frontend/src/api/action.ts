// One way for a screen to run a change through the back end: busy while it runs, the back
// end's own message as the error note when it fails, and the cached data it touches marked
// stale afterwards (whether it succeeded or not, since a failure may have changed part of it).
import { useCallback, useState } from 'react';
import { useQueryClient, type QueryKey } from '@tanstack/react-query';

/** The note shown for a failed change: the back end's message as it stands. */
export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export interface Action {
  /** The label of the change that is running, or null. */
  running: string | null;
  /** Whether a change is running. */
  busy: boolean;
  /** The note of the last change that failed, or null. */
  error: string | null;
  setError: (note: string | null) => void;
  /** Runs `change`; resolves to true when it succeeded. The label names it in `running`. */
  run: (change: () => Promise<unknown>, label?: string) => Promise<boolean>;
}

/** Runs changes for a screen; `stale` lists the cached data they may change. */
export function useAction(stale: readonly QueryKey[] = []): Action {
  const queryClient = useQueryClient();
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const staleKey = JSON.stringify(stale);
  const run = useCallback(
    async (change: () => Promise<unknown>, label = 'change') => {
      setRunning(label);
      setError(null);
      try {
        await change();
        return true;
      } catch (err) {
        setError(errorText(err));
        return false;
      } finally {
        setRunning(null);
        for (const queryKey of JSON.parse(staleKey) as QueryKey[]) void queryClient.invalidateQueries({ queryKey });
      }
    },
    [queryClient, staleKey],
  );
  return { running, busy: running !== null, error, setError, run };
}
