import { Link } from '../app/router';

export function Reports() {
  return (
    <section className="screen">
      <h1>Reports &amp; Analytics</h1>
      <p className="muted">Sales, stock and branch reports arrive with the reporting feature.</p>
      <p>
        <Link to="/diagnostics" className="button-link">
          System logs
        </Link>
      </p>
    </section>
  );
}
