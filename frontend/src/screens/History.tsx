import { Link } from '../app/router';
import { DebtorsTab } from './history/DebtorsTab';
import { LayawaysTab } from './history/LayawaysTab';
import { SalesHistoryTab } from './history/SalesHistoryTab';

const TABS = [
  { path: '/history', label: 'Sales History', note: '' },
  { path: '/debtors', label: 'Debtors', note: '' },
  { path: '/layaways', label: 'Layaways', note: '' },
] as const;

export function History({ path }: { path: string }) {
  const tab = TABS.find((t) => t.path === path) ?? TABS[0];
  return (
    <section className="screen">
      <h1>Sales History</h1>
      <nav className="tabs" aria-label="Sales history sections">
        {TABS.map((t) => (
          <Link key={t.path} to={t.path} className="tab" role="tab" aria-selected={t === tab}>
            {t.label}
          </Link>
        ))}
      </nav>
      <div role="tabpanel" aria-label={tab.label}>
        {tab.path === '/history' ? <SalesHistoryTab /> : tab.path === '/debtors' ? <DebtorsTab /> : <LayawaysTab />}
      </div>
    </section>
  );
}
