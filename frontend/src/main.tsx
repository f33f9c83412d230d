import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { ErrorBoundary } from './errors/ErrorBoundary';
import { installGlobalErrorReporting } from './errors/report';
import './styles.css';

installGlobalErrorReporting();

// The splash in index.html stays until the first commit, whether the app or its crash page.
function hideSplash(): void {
  const splash = document.getElementById('splash');
  if (!splash) return;
  splash.classList.add('splash-done');
  setTimeout(() => splash.remove(), 300);
}

function Root() {
  useEffect(hideSplash, []);
  return (
    <ErrorBoundary area="application">
      <App />
    </ErrorBoundary>
  );
}

const container = document.getElementById('root');
if (!container) throw new Error('index.html has no #root element');

createRoot(container).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
