// What the window shows before the screens: onboarding on a terminal that is not set up,
// the sign-in pad while nobody is signed in, else the app.
import type { SetupStatus } from '../api/app';
import type { StaffUser } from '../session/permissions';

export type GateView = 'loading' | 'error' | 'onboarding' | 'sign-in' | 'app';

export interface GateInput {
  /** The set-up status; null when the back end cannot tell (it has no onboarding). */
  setup: { pending: boolean; failed: boolean; data: SetupStatus | null | undefined };
  session: { loading: boolean; failed: boolean; user: StaffUser | null | undefined };
}

/** A terminal bound to a branch whose administrator PIN was never set resumes there. */
export function setupUnfinished(s: SetupStatus | null | undefined): boolean {
  return !!s && (!s.is_setup || s.is_active === false);
}

export function gateView({ setup, session }: GateInput): GateView {
  if (setup.pending) return 'loading';
  if (setup.failed) return 'error';
  if (setupUnfinished(setup.data)) return 'onboarding';
  if (session.loading) return 'loading';
  if (session.failed) return 'error';
  return session.user === null ? 'sign-in' : 'app';
}
