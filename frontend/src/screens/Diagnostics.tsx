import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { GetAppLogs, GetCloudServerURL, GetLogFilePath, type LogEntry } from '../api/app';
import { filterLogs, LEVELS, normalizeLevel, type LevelFilter } from './logFilter';
import { errorText } from '../api/action';

const LOG_LIMIT = 500;

type Loaded<T> = { state: 'loading' } | { state: 'ok'; value: T } | { state: 'error'; message: string };


function formatTime(time: string): string {
  const d = new Date(time);
  if (!time || Number.isNaN(d.getTime())) return time;
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  return (
    `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ` +
    `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`
  );
}

function InfoValue({ value, testId }: { value: Loaded<string>; testId: string }) {
  if (value.state === 'loading') return <span className="muted">…</span>;
  if (value.state === 'error') return <span className="error-text">{value.message}</span>;
  return (
    <code data-testid={testId} className="selectable">
      {value.value || '(none)'}
    </code>
  );
}

export function Diagnostics() {
  const [logs, setLogs] = useState<Loaded<LogEntry[]>>({ state: 'loading' });
  const [logPath, setLogPath] = useState<Loaded<string>>({ state: 'loading' });
  const [cloudUrl, setCloudUrl] = useState<Loaded<string>>({ state: 'loading' });
  const [level, setLevel] = useState<LevelFilter>('ALL');
  const [query, setQuery] = useState('');
  const [refreshing, setRefreshing] = useState(false);
  const mounted = useRef(true);

  const settle = <T,>(p: Promise<T>, set: (v: Loaded<T>) => void) =>
    p.then(
      (value) => mounted.current && set({ state: 'ok', value }),
      (err: unknown) => mounted.current && set({ state: 'error', message: errorText(err) }),
    );

  const loadLogs = useCallback(async () => {
    setRefreshing(true);
    await settle(GetAppLogs(LOG_LIMIT), setLogs);
    if (mounted.current) setRefreshing(false);
  }, []);

  useEffect(() => {
    mounted.current = true;
    void loadLogs();
    void settle(GetLogFilePath(), setLogPath);
    void settle(GetCloudServerURL(), setCloudUrl);
    return () => {
      mounted.current = false;
    };
  }, [loadLogs]);

  const all = useMemo(() => (logs.state === 'ok' ? logs.value : []), [logs]);
  const shown = useMemo(() => filterLogs(all, level, query), [all, level, query]);

  return (
    <section className="screen diagnostics">
      <header className="screen-header">
        <div>
          <h1>Diagnostics</h1>
          <p className="muted">The program's log, newest first, and where this terminal sends its data.</p>
        </div>
      </header>

      <dl className="info-grid">
        <dt>Log file</dt>
        <dd>
          <InfoValue value={logPath} testId="log-file-path" />
        </dd>
        <dt>Cloud server</dt>
        <dd>
          <InfoValue value={cloudUrl} testId="cloud-url" />
        </dd>
      </dl>

      <div className="toolbar">
        <label>
          <span className="sr-only">Level</span>
          <select data-testid="level-filter" value={level} onChange={(e) => setLevel(e.target.value as LevelFilter)}>
            {LEVELS.map((l) => (
              <option key={l} value={l}>
                {l === 'ALL' ? 'All levels' : l}
              </option>
            ))}
          </select>
        </label>
        <input
          data-testid="log-search"
          type="search"
          placeholder="Search messages and fields"
          aria-label="Search messages and fields"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button type="button" onClick={() => void loadLogs()} disabled={refreshing}>
          {refreshing ? 'Refreshing…' : 'Refresh'}
        </button>
        <span className="muted count">
          {logs.state === 'ok' ? `${shown.length} of ${all.length} entries` : ''}
        </span>
      </div>

      {logs.state === 'error' && (
        <p className="error-text" role="alert">
          Could not read the log: {logs.message}
        </p>
      )}
      {logs.state === 'loading' && <p className="muted">Loading the log…</p>}
      {logs.state === 'ok' && (
        <div className="table-wrap">
          <table className="log-table">
            <thead>
              <tr>
                <th className="col-time">Time</th>
                <th className="col-level">Level</th>
                <th>Message</th>
                <th>Fields</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((e, i) => {
                const lvl = normalizeLevel(e.level);
                return (
                  <tr key={i} data-testid="log-row" className={`level-${lvl.toLowerCase()}`}>
                    <td className="col-time" title={e.time}>
                      {formatTime(e.time)}
                    </td>
                    <td className="col-level">
                      <span className={`level-pill level-${lvl.toLowerCase()}`}>{lvl || '?'}</span>
                    </td>
                    <td className="col-msg selectable">
                      {e.msg}
                      {e.source && <div className="source muted">{e.source}</div>}
                    </td>
                    <td className="col-fields">
                      {Object.entries(e.fields ?? {}).map(([k, v]) => (
                        <span key={k} className="chip selectable" title={`${k}=${v}`}>
                          <span className="chip-key">{k}</span>=<span className="chip-value">{v}</span>
                        </span>
                      ))}
                    </td>
                  </tr>
                );
              })}
              {shown.length === 0 && (
                <tr>
                  <td colSpan={4} className="muted empty">
                    {all.length === 0 ? 'The log is empty.' : 'No entries match the filter.'}
                  </td>
                </tr>
              )}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
