// Sends front-end failures to the program's log through LogFrontendError.
//
// Reporting never throws and never reports its own failures (that would loop when the
// back end is unreachable). A burst of errors, e.g. one thrown on every render, is capped.
import { LogFrontendError } from '../api/app';

const MAX_PER_MINUTE = 20;
let windowStart = 0;
let sentInWindow = 0;
let lastKey = '';
let lastAt = 0;

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export function reportError(message: unknown, stack?: unknown, componentStack?: unknown): void {
  try {
    const msg = text(message) || 'unknown error';
    const st = stack == null ? '' : text(stack);
    const cs = componentStack == null ? '' : text(componentStack);

    const now = Date.now();
    const key = `${msg}\n${st}`;
    if (key === lastKey && now - lastAt < 1000) return;
    lastKey = key;
    lastAt = now;
    if (now - windowStart > 60_000) {
      windowStart = now;
      sentInWindow = 0;
    }
    if (sentInWindow >= MAX_PER_MINUTE) return;
    sentInWindow++;

    LogFrontendError(msg, st, cs).catch(() => {
      /* the back end could not take it; nothing more to do */
    });
  } catch {
    /* reporting must never be the next error */
  }
}

export function reportException(err: unknown, componentStack?: string): void {
  if (err instanceof Error) reportError(err.message, err.stack ?? '', componentStack ?? '');
  else reportError(err, '', componentStack ?? '');
}

let installed = false;

export function isResizeObserverNote(message: string | undefined): boolean {
  return /^ResizeObserver loop (completed with undelivered notifications|limit exceeded)/.test(message ?? '');
}

/** Forwards uncaught errors and unhandled promise rejections of the page. */
export function installGlobalErrorReporting(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.addEventListener('error', (ev: ErrorEvent) => {
    const err: unknown = ev.error;
    // The browser's note that a layout observer had more changes than one frame delivers
    // (the grid and the component library's size watchers): no fault, nothing was lost.
    if (!err && isResizeObserverNote(ev.message)) return;
    const where = ev.filename ? ` (${ev.filename}:${ev.lineno}:${ev.colno})` : '';
    if (err instanceof Error) reportError(err.message, err.stack ?? '', '');
    else reportError((ev.message || 'script error') + where, '', '');
  });
  // Something the page's content security policy refused: a sign of injected content or of
  // a resource the policy should name.
  window.addEventListener('securitypolicyviolation', (ev: SecurityPolicyViolationEvent) => {
    reportError(
      `content security policy refused ${ev.blockedURI || 'inline content'} (${ev.violatedDirective})`,
      ev.sourceFile ? `${ev.sourceFile}:${ev.lineNumber}:${ev.columnNumber}` : '',
      '',
    );
  });
  window.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
    const reason: unknown = ev.reason;
    if (reason instanceof Error) reportError(`Unhandled rejection: ${reason.message}`, reason.stack ?? '', '');
    else reportError(`Unhandled rejection: ${text(reason)}`, '', '');
  });
}
