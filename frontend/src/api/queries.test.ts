import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, resetBridgeEvents } from './client';
import { createQueryClient, invalidateOnEvents, keys } from './queries';

afterEach(() => {
  resetBridgeEvents();
  vi.unstubAllGlobals();
});

describe('cache invalidation on back-end events', () => {
  it.each([
    { event: 'new-self-checkout-order', stale: [keys.heldCarts] },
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
    { code: 'sign_in_required', reread: true },
    { code: 'not_allowed', reread: false },
    { code: 'failed', reread: false },
  ])('code "$code" re-reads the session: $reread', async ({ code, reread }) => {
    const client = createQueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries').mockResolvedValue();
    const refusal = new ApiError('please sign in first', 'GetCustomers', 403, code);
    await client
      .fetchQuery({ queryKey: ['customers'], queryFn: () => Promise.reject(refusal), retry: false })
      .catch(() => undefined);
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toEqual(reread ? [keys.session] : []);
  });
});
