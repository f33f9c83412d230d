import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, call, onEvent, resetBridgeEvents } from './client';
import { getTenantConfigOrNull } from './app';

afterEach(() => {
  resetBridgeEvents();
  vi.unstubAllGlobals();
});

function stubFetch(status: number, body: string) {
  const fetch = vi.fn(async () => new Response(status === 204 ? null : body, { status }));
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('headless bridge calls', () => {
  it('posts the positional arguments as a JSON array to /rpc/<Operation>', async () => {
    const fetch = stubFetch(200, '[]');
    await call('GetAppLogs', 500, 'x');
    expect(fetch).toHaveBeenCalledWith('/rpc/GetAppLogs', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '[500,"x"]',
      credentials: 'same-origin',
    });
  });

  it.each([
    { status: 200, body: '{"a":1,"b_c":[2]}', result: { a: 1, b_c: [2] } },
    { status: 200, body: '"http://127.0.0.1:9"', result: 'http://127.0.0.1:9' },
    { status: 200, body: 'null', result: null },
    { status: 200, body: '', result: null },
    { status: 204, body: '', result: null },
  ])('HTTP $status with body "$body" resolves', async ({ status, body, result }) => {
    stubFetch(status, body);
    await expect(call('Op')).resolves.toEqual(result);
  });

  it.each([
    { status: 422, body: '{"code":"not_found","error":"record not found"}', message: 'record not found', code: 'not_found' },
    { status: 400, body: '{"code":"bad_arguments","error":"argument 1: expected a number"}', message: 'argument 1: expected a number', code: 'bad_arguments' },
    { status: 404, body: '{"code":"unknown_operation","error":"unknown operation: Nope"}', message: 'unknown operation: Nope', code: 'unknown_operation' },
    { status: 401, body: '{"code":"unauthorized","error":"unauthorized"}', message: 'unauthorized', code: 'unauthorized' },
    // A code the page does not know, or none, reads as a plain failure.
    { status: 422, body: '{"code":"from_the_future","error":"no"}', message: 'no', code: 'failed' },
    // Without a usable body the status still says what happened.
    { status: 500, body: '<html>oops</html>', message: 'Op failed (HTTP 500)', code: 'failed' },
    { status: 422, body: '{"error":""}', message: 'Op failed (HTTP 422)', code: 'failed' },
  ])('HTTP $status rejects with "$message" ($code)', async ({ status, body, message, code }) => {
    stubFetch(status, body);
    const err = await call('Op').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).message).toBe(message);
    expect((err as ApiError).status).toBe(status);
    expect((err as ApiError).op).toBe('Op');
    expect((err as ApiError).code).toBe(code);
  });

  it('rejects with an ApiError when the request never gets an answer', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await expect(call('Op')).rejects.toMatchObject({ name: 'ApiError', status: 0 });
  });

  it('treats a missing tenant as "not configured", other failures as errors', async () => {
    stubFetch(422, '{"code":"not_found","error":"the words do not matter"}');
    await expect(getTenantConfigOrNull()).resolves.toBeNull();
    stubFetch(422, '{"code":"failed","error":"record not found, but not as a code"}');
    await expect(getTenantConfigOrNull()).rejects.toThrow('record not found, but not as a code');
    stubFetch(422, '{"error":"database is locked"}');
    await expect(getTenantConfigOrNull()).rejects.toThrow('database is locked');
  });
});

describe('desktop shell calls', () => {
  function stubShell(reply: () => Promise<unknown>) {
    const postMessage = vi.fn(reply);
    vi.stubGlobal('webkit', { messageHandlers: { zentrel: { postMessage } } });
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    return { postMessage, fetch };
  }

  it('posts {op, args} to the message handler and never uses fetch', async () => {
    const { postMessage, fetch } = stubShell(async () => '{"ok":true,"result":"/tmp/x.log"}');
    await expect(call('GetLogFilePath')).resolves.toBe('/tmp/x.log');
    await call('LogFrontendError', 'm', 's', 'c');
    expect(postMessage).toHaveBeenNthCalledWith(1, { op: 'GetLogFilePath', args: [] });
    expect(postMessage).toHaveBeenNthCalledWith(2, { op: 'LogFrontendError', args: ['m', 's', 'c'] });
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    { reply: '{"ok":true,"result":[1,2]}', result: [1, 2] },
    { reply: '{"ok":true,"result":null}', result: null },
    { reply: '{"ok":true}', result: null },
    { reply: { ok: true, result: 7 }, result: 7 },
  ])('reply $reply resolves', async ({ reply, result }) => {
    stubShell(async () => reply);
    await expect(call('Op')).resolves.toEqual(result);
  });

  it.each([
    {
      name: 'an error reply',
      reply: async () => '{"code":"not_found","error":"record not found","ok":false}',
      message: 'record not found',
      code: 'not_found',
    },
    { name: 'an error reply without a message', reply: async () => '{"ok":false}', message: 'Op failed', code: 'failed' },
    { name: 'text that is not JSON', reply: async () => 'garbage', message: 'Op: unreadable reply from the desktop shell', code: 'failed' },
    { name: 'a rejected postMessage', reply: async () => Promise.reject(new Error('handler gone')), message: 'handler gone', code: 'failed' },
  ])('$name rejects with "$message"', async ({ reply, message, code }) => {
    stubShell(reply);
    const err = await call('Op').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as Error).message).toBe(message);
    expect((err as ApiError).code).toBe(code);
  });
});

describe('events', () => {
  it('desktop: delivers the payloads of "zentrel:event" for the subscribed name only', () => {
    const target = new EventTarget();
    vi.stubGlobal('webkit', { messageHandlers: { zentrel: { postMessage: vi.fn() } } });
    vi.stubGlobal('addEventListener', target.addEventListener.bind(target));
    vi.stubGlobal('removeEventListener', target.removeEventListener.bind(target));
    const seen: unknown[][] = [];
    const off = onEvent('cloud-connectivity', (...p) => seen.push(p));
    const fire = (name: string, payloads: unknown[]) =>
      target.dispatchEvent(new CustomEvent('zentrel:event', { detail: { name, payloads } }));

    fire('cloud-connectivity', [{ online: false, reason: 'dial failed' }]);
    fire('other-event', [1]);
    off();
    fire('cloud-connectivity', [{ online: true, reason: '' }]);

    expect(seen).toEqual([[{ online: false, reason: 'dial failed' }]]);
  });

  it('bridge: one EventSource on /events; SSE data is the JSON array of payloads', () => {
    const sources: FakeEventSource[] = [];
    class FakeEventSource extends EventTarget {
      constructor(readonly url: string) {
        super();
        sources.push(this);
      }
      close() {}
      emit(name: string, data: string) {
        this.dispatchEvent(new MessageEvent(name, { data }));
      }
    }
    vi.stubGlobal('EventSource', FakeEventSource);
    const a: unknown[][] = [];
    const b: unknown[][] = [];
    onEvent('cloud-connectivity', (...p) => a.push(p));
    const offB = onEvent('terminal_status', (...p) => b.push(p));

    expect(sources.map((s) => s.url)).toEqual(['/events']);
    const es = sources[0]!;
    es.emit('cloud-connectivity', '[{"online":true,"reason":"connected"}]');
    es.emit('terminal_status', '[3,10]');
    offB();
    es.emit('terminal_status', '[4,10]');

    expect(a).toEqual([[{ online: true, reason: 'connected' }]]);
    expect(b).toEqual([[3, 10]]);
  });
});
