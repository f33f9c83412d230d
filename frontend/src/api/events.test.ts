// The events the page listens for against the events the back end emits (the generated
// EVENT_NAMES come from the back end's own list). Every subscription of the page goes through
// onEvent with a generated Events name, so the compiler already refuses an unknown one; this
// test also refuses a back-end event that the page neither follows nor has a reason to ignore.
import { describe, expect, it } from 'vitest';
import { EVENT_NAMES, Events, type EventName } from './generated';
import { EVENT_INVALIDATES } from './queries';

declare global {
  interface ImportMeta {
    glob(pattern: string | string[], options: { query: '?raw'; import: 'default'; eager: true }): Record<string, string>;
  }
}

const sources = import.meta.glob(['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts'], { query: '?raw', import: 'default', eager: true });

/** Back-end events the page leaves alone, and why. */
const NOT_FOLLOWED: Partial<Record<EventName, string>> = {
  [Events.ClientUpdateRequired]: 'the refusal reaches the page as the failed call (code client_update_required)',
  [Events.TenantRetirement]: 'the terminal is wiped and restarts at set-up; the page has nothing to refresh',
  [Events.CloudSocketStatus]: 'no screen shows the live socket yet; GetCloudSocketStatus answers when asked',
  [Events.NewCustomerCloudOrder]: 'the same order also comes as new-self-checkout-order, which refreshes the held carts',
  [Events.SupportTicketUpdated]: 'the page has no support screens yet',
  [Events.CustomerSupportUpdate]: 'the page has no support screens yet',
};

/** The events the page subscribes to: onEvent(Events.X, ...) anywhere, and the cache's invalidation table. */
function listened(): Set<string> {
  const names = new Set<string>(EVENT_INVALIDATES.map(([event]) => event));
  for (const [found, text] of Object.entries(sources)) {
    // This folder's own files are listed as './x.ts', the others as '../folder/x.ts'.
    const file = found.replace(/^\.\//, '../api/');
    if (file.endsWith('/api/client.ts')) continue;
    for (const m of text.matchAll(/\bonEvent(?:<[^>]*>)?\(\s*([^,]+),/g)) {
      const arg = m[1]!.trim();
      const constant = /^Events\.(\w+)$/.exec(arg);
      if (constant) names.add(Events[constant[1] as keyof typeof Events]);
      else if (!(file.endsWith('/api/queries.ts') && arg === 'event')) names.add(`<unlisted argument ${arg} in ${file}>`);
    }
  }
  return names;
}

describe('events', () => {
  it('the page listens only for events the back end emits, and follows every other one', () => {
    const page = listened();
    expect([...page].filter((n) => !EVENT_NAMES.includes(n as EventName))).toEqual([]);
    const unfollowed = EVENT_NAMES.filter((n) => !page.has(n));
    expect(unfollowed.sort()).toEqual(Object.keys(NOT_FOLLOWED).sort());
  });

  it('lists every event the back end emits', () => {
    expect([...EVENT_NAMES]).toEqual([
      'cloud-connectivity',
      'new-self-checkout-order',
      'terminal_status',
      'client_update_required',
      'tenant-retirement',
      'sales-updated',
      'customers-updated',
      'debtors-updated',
      'layaways-updated',
      'sale-returns-updated',
      'stock-updated',
      'cloud-socket-status',
      'new-customer-cloud-order',
      'support-ticket-updated',
      'customer_support_update',
    ]);
  });
});
