// Calls App operations and listens to back-end events over whichever shell hosts the page.
//
// Desktop window: the page has a `zentrel` WebKit message handler. postMessage({op, args})
// answers with a JSON text {"ok":true,"result":...} or {"ok":false,"error":"...","code":"..."}, and
// events arrive as "zentrel:event" CustomEvents on window ({name, payloads}).
//
// Headless bridge: POST /rpc/<Operation> with the positional arguments as a JSON array.
// 200 carries the result (empty or null when there is none); any other status carries
// {"error": "...", "code": "..."}. Events come from the server-sent event stream at /events, one SSE
// event per back-end event, its data a JSON array of the payloads. The session cookie the
// bridge set is sent along by the browser.
//
// Either way a failed call rejects with an ApiError whose message is the back end's own and
// whose code (generated ErrorCodes) tells the page what kind of failure it was.
import { ErrorCodes, type ErrorCode, type EventName } from './generated';

export class ApiError extends Error {
  /** The operation that failed. */
  readonly op: string;
  /** HTTP status on the bridge (0 when the request never got an answer); undefined on desktop. */
  readonly status?: number;
  /** The back end's error code; "failed" when the answer carried none (the call never got one). */
  readonly code: ErrorCode;

  constructor(message: string, op: string, status?: number, code?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.op = op;
    this.status = status;
    this.code = isErrorCode(code) ? code : ErrorCodes.Failed;
  }
}

// Read when called, not when this module loads: generated.ts imports this module too.
function isErrorCode(code: unknown): code is ErrorCode {
  return typeof code === 'string' && (Object.values(ErrorCodes) as string[]).includes(code);
}

/** The error code of a failed call, or undefined for anything that is not an ApiError. */
export function errorCode(err: unknown): ErrorCode | undefined {
  return err instanceof ApiError ? err.code : undefined;
}

export type EventHandler<P extends unknown[] = unknown[]> = (...payloads: P) => void;

interface WebKitHandler {
  postMessage(message: { op: string; args: unknown[] }): Promise<unknown>;
}

interface Transport {
  readonly kind: 'desktop' | 'bridge';
  call(op: string, args: unknown[]): Promise<unknown>;
  subscribe(name: string, handler: EventHandler): () => void;
}

// Everything global is read through here at the moment of use, so the choice of transport
// follows what the host injected and tests can swap the globals.
type Host = typeof globalThis & {
  webkit?: { messageHandlers?: { zentrel?: WebKitHandler } };
};
const host = (): Host => globalThis as Host;

function desktopHandler(): WebKitHandler | undefined {
  return host().webkit?.messageHandlers?.zentrel;
}

export function transportKind(): 'desktop' | 'bridge' {
  return desktopHandler() ? 'desktop' : 'bridge';
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

function deliver(handler: EventHandler, payloads: unknown[], name: string): void {
  try {
    handler(...payloads);
  } catch (err) {
    // One listener's fault must not stop the others; the global error reporter picks it up.
    setTimeout(() => {
      throw err instanceof Error ? err : new Error(`handler for event "${name}" failed: ${messageOf(err)}`);
    });
  }
}

// ---- desktop -----------------------------------------------------------------------------

/** Reads the desktop shell's reply envelope; exported for tests. */
export function parseDesktopReply(op: string, reply: unknown): unknown {
  let envelope: unknown = reply;
  if (typeof reply === 'string') {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw new ApiError(`${op}: unreadable reply from the desktop shell`, op);
    }
  }
  if (envelope === null || typeof envelope !== 'object') {
    throw new ApiError(`${op}: unreadable reply from the desktop shell`, op);
  }
  const e = envelope as { ok?: unknown; result?: unknown; error?: unknown; code?: unknown };
  if (e.ok === true) return e.result === undefined ? null : e.result;
  const message = typeof e.error === 'string' && e.error !== '' ? e.error : `${op} failed`;
  throw new ApiError(message, op, undefined, e.code);
}

const desktopTransport: Transport = {
  kind: 'desktop',
  async call(op, args) {
    const handler = desktopHandler();
    if (!handler) throw new ApiError(`${op}: the desktop shell is not available`, op);
    let reply: unknown;
    try {
      reply = await handler.postMessage({ op, args });
    } catch (err) {
      throw new ApiError(messageOf(err), op);
    }
    return parseDesktopReply(op, reply);
  },
  subscribe(name, handler) {
    const listener = (ev: Event) => {
      const detail = (ev as CustomEvent<{ name?: unknown; payloads?: unknown }>).detail;
      if (!detail || detail.name !== name) return;
      const payloads = Array.isArray(detail.payloads) ? detail.payloads : [];
      deliver(handler, payloads, name);
    };
    host().addEventListener('zentrel:event', listener);
    return () => host().removeEventListener('zentrel:event', listener);
  },
};

// ---- headless bridge ---------------------------------------------------------------------

async function bridgeError(op: string, res: Response): Promise<ApiError> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    // fall through to the status-only message
  }
  try {
    const body = JSON.parse(text) as { error?: unknown; code?: unknown };
    if (body && typeof body.error === 'string' && body.error !== '') {
      return new ApiError(body.error, op, res.status, body.code);
    }
  } catch {
    // not JSON
  }
  return new ApiError(`${op} failed (HTTP ${res.status})`, op, res.status);
}

// One EventSource for the page, shared by every subscription; an SSE listener is added the
// first time a name is subscribed to.
let source: EventSource | null = null;
const bridgeHandlers = new Map<string, Set<EventHandler>>();

function ensureSource(): EventSource | null {
  if (source) return source;
  const ES = host().EventSource;
  if (typeof ES !== 'function') return null;
  source = new ES('/events');
  for (const name of bridgeHandlers.keys()) listenOnSource(source, name);
  return source;
}

function listenOnSource(es: EventSource, name: string): void {
  es.addEventListener(name, (ev: Event) => {
    const raw = (ev as MessageEvent).data;
    let payloads: unknown[];
    try {
      const parsed: unknown = typeof raw === 'string' && raw !== '' ? JSON.parse(raw) : [];
      payloads = Array.isArray(parsed) ? parsed : [parsed];
    } catch {
      payloads = [raw];
    }
    for (const h of [...(bridgeHandlers.get(name) ?? [])]) deliver(h, payloads, name);
  });
}

const bridgeTransport: Transport = {
  kind: 'bridge',
  async call(op, args) {
    let res: Response;
    try {
      res = await host().fetch(`/rpc/${encodeURIComponent(op)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
        credentials: 'same-origin',
      });
    } catch (err) {
      throw new ApiError(`${op}: the terminal service did not answer (${messageOf(err)})`, op, 0);
    }
    if (!res.ok) throw await bridgeError(op, res);
    const text = await res.text();
    if (text.trim() === '') return null;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      throw new ApiError(`${op}: unreadable reply from the terminal service`, op, res.status);
    }
  },
  subscribe(name, handler) {
    let set = bridgeHandlers.get(name);
    if (!set) {
      set = new Set();
      bridgeHandlers.set(name, set);
      if (source) listenOnSource(source, name);
    }
    set.add(handler);
    ensureSource();
    return () => {
      bridgeHandlers.get(name)?.delete(handler);
    };
  },
};

/** Closes the shared event stream and forgets every bridge subscription (tests). */
export function resetBridgeEvents(): void {
  source?.close();
  source = null;
  bridgeHandlers.clear();
}

function transport(): Transport {
  return desktopHandler() ? desktopTransport : bridgeTransport;
}

// ---- public surface ----------------------------------------------------------------------

/** Calls an App operation with positional arguments; resolves to its result (null when none). */
export function call<T = unknown>(op: string, ...args: unknown[]): Promise<T> {
  return transport().call(op, args) as Promise<T>;
}

/**
 * Sends a call as the page goes away (a reload, a closed window): it is not waited for, and on
 * the bridge it is sent so that the browser delivers it after the page is gone. Keep `args`
 * small (the browser allows such requests 64 KB in all).
 */
export function callOnLeave(op: string, ...args: unknown[]): void {
  const handler = desktopHandler();
  if (handler) {
    void handler.postMessage({ op, args }).catch(() => undefined);
    return;
  }
  void host()
    .fetch(`/rpc/${encodeURIComponent(op)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      credentials: 'same-origin',
      keepalive: true,
    })
    .catch(() => undefined);
}

/** Listens to a back-end event; the handler gets the event's payloads as its arguments. */
export function onEvent<P extends unknown[] = unknown[]>(name: EventName, handler: EventHandler<P>): () => void {
  return transport().subscribe(name, handler as EventHandler);
}
