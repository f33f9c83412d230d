import { Link } from '../app/router';
import { LayawaysTab } from './history/LayawaysTab';
import { SalesHistoryTab } from './history/SalesHistoryTab';

const TABS = [
  { path: '/history', label: 'Sales History', note: '' },
  { path: '/debtors', label: 'Debtors', note: 'Customers with outstanding balances arrive with the credit sales feature.' },
  { path: '/layaways', label: 'Layaways', note: 'Goods put aside on part payment arrive with the layaway feature.' },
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
        {tab.path === '/history' ? <SalesHistoryTab /> : tab.path === '/layaways' ? <LayawaysTab /> : <p className="muted">{tab.note}</p>}
      </div>
    </section>
  );
}
