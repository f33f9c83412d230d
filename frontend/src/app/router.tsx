// Hash routing: the path lives after "#", so the embedded server only ever serves index.html
// at the root and reloads keep the screen.
import { useSyncExternalStore, type AnchorHTMLAttributes, type ReactNode } from 'react';

/** "#/history?x=1" → "/history"; an empty hash is "/". */
export function pathFromHash(hash: string): string {
  let path = hash.replace(/^#/, '').split('?')[0] ?? '';
  if (!path.startsWith('/')) path = `/${path}`;
  if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
  return path;
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  return () => window.removeEventListener('hashchange', onChange);
}

export function usePath(): string {
  return useSyncExternalStore(
    subscribe,
    () => pathFromHash(window.location.hash),
    () => '/',
  );
}

export function navigate(path: string, replace = false): void {
  const target = `#${path}`;
  if (replace) {
    window.history.replaceState(window.history.state, '', target);
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  } else {
    window.location.hash = path;
  }
}

interface LinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'href'> {
  to: string;
  children: ReactNode;
  /** Class added when the current path is `to` (or, with `match`, any of those paths). */
  activeClassName?: string;
  match?: string[];
}

export function Link({ to, children, className, activeClassName = 'active', match, ...rest }: LinkProps) {
  const path = usePath();
  const active = (match ?? [to]).includes(path);
  const cls = [className, active ? activeClassName : ''].filter(Boolean).join(' ') || undefined;
  return (
    <a href={`#${to}`} className={cls} aria-current={active ? 'page' : undefined} {...rest}>
      {children}
    </a>
  );
}
