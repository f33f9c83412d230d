import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { createTheme, MantineProvider } from '@mantine/core';
import { QueryClientProvider } from '@tanstack/react-query';
import { GetTillProducts, productsFromTillCatalogue, type SessionState, type TillCatalogue } from './api/app';
import { createQueryClient, keys } from './api/queries';
import { Gate } from './app/Gate';
import { ErrorBoundary } from './errors/ErrorBoundary';
import { installGlobalErrorReporting } from './errors/report';
import { SessionProvider } from './session/session';
import '@mantine/core/styles.css';
import '@mantine/charts/styles.css';
import './styles.css';

installGlobalErrorReporting();

const theme = createTheme({
  primaryColor: 'teal',
  fontFamily: "system-ui, -apple-system, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif",
  defaultRadius: 'md',
});

// The splash in index.html stays until the first commit, whether the app or its crash page.
function hideSplash(): void {
  const splash = document.getElementById('splash');
  if (!splash) return;
  splash.classList.add('splash-done');
  setTimeout(() => splash.remove(), 300);
}

interface EarlyAnswers {
  session: Promise<SessionState | null>;
  catalogue: Promise<TillCatalogue | null>;
}

const queryClient = createQueryClient();
// Opening on the till with somebody signed in, public/early.js has already asked for the
// catalogue; the till's query takes that answer instead of asking again.
const early = (window as { zentrelEarly?: EarlyAnswers }).zentrelEarly;
if (early) {
  void early.session.then((s) => {
    if (!s?.signed_in) return;
    void queryClient.prefetchQuery({
      queryKey: keys.tillProducts,
      queryFn: async () => {
        const c = await early.catalogue;
        return c ? productsFromTillCatalogue(c) : GetTillProducts();
      },
    });
  });
}

function Root() {
  useEffect(hideSplash, []);
  return (
    <MantineProvider theme={theme} forceColorScheme="dark">
      <ErrorBoundary area="application">
        <QueryClientProvider client={queryClient}>
          <SessionProvider>
            <Gate />
          </SessionProvider>
        </QueryClientProvider>
      </ErrorBoundary>
    </MantineProvider>
  );
}

const container = document.getElementById('root');
if (!container) throw new Error('index.html has no #root element');

createRoot(container).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
