import { Link } from '../app/router';
import { DayCloseView } from './reports/DayCloseView';

export function Reports() {
  return (
    <section className="screen">
      <h1>Reports &amp; Analytics</h1>
      <DayCloseView />
      <p>
        <Link to="/diagnostics" className="button-link">
          System logs
        </Link>
      </p>
    </section>
  );
}
