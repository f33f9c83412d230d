import { useEffect } from 'react';
import { ErrorBoundary } from '../errors/ErrorBoundary';
import { ConnectivityBadge } from './ConnectivityBadge';
import { Link, navigate, usePath } from './router';
import { DEFAULT_PATH, findScreen, SCREENS, type Screen } from './routes';

function NavList({ screens }: { screens: Screen[] }) {
  return (
    <ul>
      {screens.map((s) => (
        <li key={s.path}>
          <Link to={s.path} match={[s.path, ...(s.aliases ?? [])]}>
            {s.title}
          </Link>
        </li>
      ))}
    </ul>
  );
}

export function App() {
  const path = usePath();
  const screen = findScreen(path);

  useEffect(() => {
    if (path === '/') navigate(DEFAULT_PATH, true);
  }, [path]);

  useEffect(() => {
    document.title = screen ? `${screen.title} · Zentrel` : 'Zentrel';
  }, [screen]);

  return (
    <div className="layout">
      <aside className="sidebar">
        <div className="brand">
          <img src="./logo.svg" alt="" width={32} height={32} />
          <div>
            <div className="brand-name">Zentrel</div>
            <div className="brand-sub">Retail POS Terminal</div>
          </div>
        </div>
        <nav aria-label="Main">
          <NavList screens={SCREENS.filter((s) => s.group === 'main')} />
        </nav>
        <nav aria-label="Account" className="nav-account">
          <NavList screens={SCREENS.filter((s) => s.group === 'account')} />
        </nav>
      </aside>
      <div className="main">
        <header className="topbar">
          <span className="topbar-title">{screen?.title ?? ''}</span>
          <ConnectivityBadge />
        </header>
        <main className="content">
          <ErrorBoundary key={path} area="screen">
            {screen ? (
              screen.render(path)
            ) : path === '/' ? null : (
              <section className="screen">
                <h1>Not found</h1>
                <p className="muted">
                  There is no screen at <code>{path}</code>. <Link to={DEFAULT_PATH}>Open Diagnostics</Link>
                </p>
              </section>
            )}
          </ErrorBoundary>
        </main>
      </div>
    </div>
  );
}
