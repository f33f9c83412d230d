// Who is working the till. The front end holds the signed-in staff member and asks the back
// end to end the session on sign-out; every screen reads the user through useSession().
//
// `user` is undefined while this terminal has no staff sign-in at all (every screen is
// offered then), null when nobody is signed in, else the staff member.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { call } from '../api/client';
import { isUnknownOperation } from '../api/app';
import { reportException } from '../errors/report';
import { hasPermission, type StaffUser } from './permissions';

export interface Session {
  user: StaffUser | null | undefined;
  /** The ID sales are recorded under: the signed-in user, else 1. */
  actingUserId: number;
  can(permission: string): boolean;
  signIn(user: StaffUser): void;
  signOut(): Promise<void>;
}

const SessionContext = createContext<Session | null>(null);

export function SessionProvider({ children, initialUser }: { children: ReactNode; initialUser?: StaffUser | null }) {
  const [user, setUser] = useState<StaffUser | null | undefined>(initialUser);
  const queryClient = useQueryClient();

  const signOut = useCallback(async () => {
    try {
      await call('Logout');
    } catch (err) {
      if (!isUnknownOperation(err)) reportException(err);
    }
    // Nothing of the last user's data stays behind for the next one.
    queryClient.clear();
    setUser((u) => (u === undefined ? undefined : null));
  }, [queryClient]);

  const value = useMemo<Session>(
    () => ({
      user,
      actingUserId: user?.id ?? 1,
      can: (permission) => user === undefined || hasPermission(user, permission),
      signIn: setUser,
      signOut,
    }),
    [user, signOut],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const s = useContext(SessionContext);
  if (!s) throw new Error('useSession outside SessionProvider');
  return s;
}
