// Who is working the till. The back end keeps the session of this front end (Login,
// GetSession, Logout); the page reads it once through the query cache and every screen
// reads the user through useSession().
//
// `user` is undefined while the back end has no staff sign-in at all (every screen is
// offered then), null when nobody is signed in, else the staff member.
import { createContext, useCallback, useContext, useMemo, type ReactNode } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { GetSession, isUnknownOperation, Logout, type SessionState } from '../api/app';
import { keys } from '../api/queries';
import { reportException } from '../errors/report';
import { hasPermission, type StaffUser } from './permissions';

export interface Session {
  user: StaffUser | null | undefined;
  /** True until the back end has said who is signed in. */
  loading: boolean;
  /** Why the session could not be read, when it could not. */
  error: Error | null;
  /** The ID sales are recorded under: the signed-in user, else 1. */
  actingUserId: number;
  can(permission: string): boolean;
  signIn(user: StaffUser): void;
  signOut(): Promise<void>;
}

/** What the page knows of the session: null when the back end has no staff sign-in. */
type SessionRead = { signedIn: boolean; user: StaffUser | null } | null;

const SIGNED_OUT: SessionRead = { signedIn: false, user: null };

async function readSession(): Promise<SessionRead> {
  try {
    const s: SessionState = await GetSession();
    return { signedIn: s.signed_in, user: s.user };
  } catch (err) {
    if (isUnknownOperation(err)) return null;
    throw err;
  }
}

/** The user the screens work with, from what the back end said. */
export function sessionUser(state: SessionRead | undefined): StaffUser | null | undefined {
  if (state === null) return undefined;
  return state?.signedIn && state.user ? state.user : null;
}

const SessionContext = createContext<Session | null>(null);

export function SessionProvider({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const query = useQuery({ queryKey: keys.session, queryFn: readSession, staleTime: Infinity });

  const signIn = useCallback(
    (user: StaffUser) => {
      queryClient.setQueryData<SessionRead>(keys.session, { signedIn: true, user });
    },
    [queryClient],
  );

  const signOut = useCallback(async () => {
    try {
      await Logout();
    } catch (err) {
      if (!isUnknownOperation(err)) reportException(err);
    }
    // Nothing of the last user's data stays behind for the next one.
    // (The session and set-up queries stay: the window's gate is watching them.)
    const kept: readonly unknown[] = [keys.session[0], keys.setupStatus[0]];
    queryClient.removeQueries({ predicate: (q) => !kept.includes(q.queryKey[0]) });
    const had = queryClient.getQueryData<SessionRead>(keys.session);
    queryClient.setQueryData<SessionRead>(keys.session, had === null ? null : SIGNED_OUT);
  }, [queryClient]);

  const user = sessionUser(query.data);
  const value = useMemo<Session>(
    () => ({
      user,
      loading: query.isPending,
      error: query.error,
      actingUserId: user?.id ?? 1,
      can: (permission) => user === undefined || hasPermission(user, permission),
      signIn,
      signOut,
    }),
    [user, query.isPending, query.error, signIn, signOut],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const s = useContext(SessionContext);
  if (!s) throw new Error('useSession outside SessionProvider');
  return s;
}
