import { describe, expect, it } from 'vitest';
import { gateView, type GateInput } from './gate';

const admin = { id: 1, username: 'Admin', role: { name: 'Super Admin' } };
const ready = { pending: false, failed: false, data: { is_setup: true, is_active: true } };
const signedOut = { loading: false, failed: false, user: null };

describe('what the window shows first', () => {
  it.each<{ name: string; input: GateInput; view: string }>([
    { name: 'set-up status still coming', input: { setup: { pending: true, failed: false, data: undefined }, session: signedOut }, view: 'loading' },
    { name: 'set-up status failed', input: { setup: { pending: false, failed: true, data: undefined }, session: signedOut }, view: 'error' },
    { name: 'not set up', input: { setup: { ...ready, data: { is_setup: false } }, session: signedOut }, view: 'onboarding' },
    { name: 'not set up, even with a session', input: { setup: { ...ready, data: { is_setup: false } }, session: { ...signedOut, user: admin } }, view: 'onboarding' },
    { name: 'bound but the PIN was never set', input: { setup: { ...ready, data: { is_setup: true, is_active: false } }, session: signedOut }, view: 'onboarding' },
    { name: 'set up, session still coming', input: { setup: ready, session: { ...signedOut, loading: true } }, view: 'loading' },
    { name: 'set up, nobody signed in', input: { setup: ready, session: signedOut }, view: 'sign-in' },
    { name: 'set up, signed in', input: { setup: ready, session: { ...signedOut, user: admin } }, view: 'app' },
    { name: 'back end without onboarding, nobody signed in', input: { setup: { ...ready, data: null }, session: signedOut }, view: 'sign-in' },
    { name: 'back end without staff sign-in', input: { setup: { ...ready, data: null }, session: { ...signedOut, user: undefined } }, view: 'app' },
  ])('$name → $view', ({ input, view }) => {
    expect(gateView(input)).toBe(view);
  });
});
