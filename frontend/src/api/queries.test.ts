import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetBridgeEvents } from './client';
import { createQueryClient, invalidateOnEvents, keys } from './queries';

afterEach(() => {
  resetBridgeEvents();
  vi.unstubAllGlobals();
});

describe('cache invalidation on back-end events', () => {
  it.each([
    { event: 'sales-updated', stale: [keys.sales, keys.products, keys.dayClose] },
    { event: 'stock-updated', stale: [keys.products, keys.auditLogs] },
    { event: 'customers-updated', stale: [keys.customers] },
    { event: 'new-self-checkout-order', stale: [keys.heldCarts] },
    { event: 'new-customer-cloud-order', stale: [keys.heldCarts] },
    { event: 'terminal_status', stale: [keys.tenantConfig] },
  ])('"$event" marks its data stale, and nothing after unsubscribing', ({ event, stale }) => {
    const sources: EventTarget[] = [];
    vi.stubGlobal(
      'EventSource',
      class extends EventTarget {
        constructor(readonly url: string) {
          super();
          sources.push(this);
        }
        close() {}
      },
    );
    const client = createQueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries').mockResolvedValue();
    const off = invalidateOnEvents(client);
    const fire = () => sources[0]!.dispatchEvent(new MessageEvent(event, { data: '[]' }));

    fire();
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toEqual(stale);
    off();
    fire();
    expect(invalidate).toHaveBeenCalledTimes(stale.length);
  });
});

describe('a refusal for want of a signed-in user', () => {
  it.each([
    { message: 'please sign in first', reread: true },
    { message: 'your role does not allow this', reread: false },
  ])('"$message" re-reads the session: $reread', async ({ message, reread }) => {
    const client = createQueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries').mockResolvedValue();
    await client
      .fetchQuery({ queryKey: ['customers'], queryFn: () => Promise.reject(new Error(message)), retry: false })
      .catch(() => undefined);
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toEqual(reread ? [keys.session] : []);
  });
});
