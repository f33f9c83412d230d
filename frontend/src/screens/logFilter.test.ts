import { describe, expect, it } from 'vitest';
import type { LogEntry } from '../api/app';
import { filterLogs, type LevelFilter } from './logFilter';

const entry = (level: string, msg: string, fields: Record<string, string> = {}, source = ''): LogEntry => ({
  time: '2025-01-01T10:00:00Z',
  level,
  msg,
  source,
  fields,
});

const LOG: LogEntry[] = [
  entry('INFO', 'Zentrel starting up', { version: '0.1.0' }),
  entry('DEBUG', 'sync tick', { table: 'products' }),
  entry('WARN', 'cloud unreachable', { url: 'http://127.0.0.1:9', error: 'connection refused' }),
  entry('ERROR', 'Frontend error', { stack: 'at Diagnostics' }, 'logger.cpp:42'),
  entry('info', 'local database initialized', { path: '/data/zentrel.db' }),
  entry('warning', 'slow query', { ms: '950' }),
];

describe('filterLogs', () => {
  it.each<{ level: LevelFilter; query: string; expected: string[] }>([
    { level: 'ALL', query: '', expected: LOG.map((e) => e.msg) },
    { level: 'ALL', query: '   ', expected: LOG.map((e) => e.msg) },
    // Levels match whatever case or spelling the writer used.
    { level: 'INFO', query: '', expected: ['Zentrel starting up', 'local database initialized'] },
    { level: 'WARN', query: '', expected: ['cloud unreachable', 'slow query'] },
    { level: 'ERROR', query: '', expected: ['Frontend error'] },
    { level: 'DEBUG', query: '', expected: ['sync tick'] },
    // Search is case-insensitive over the message ...
    { level: 'ALL', query: 'STARTING', expected: ['Zentrel starting up'] },
    // ... and over field keys, values and key=value.
    { level: 'ALL', query: 'refused', expected: ['cloud unreachable'] },
    { level: 'ALL', query: 'table=products', expected: ['sync tick'] },
    { level: 'ALL', query: 'ms', expected: ['slow query'] },
    // Every word must match somewhere in the same entry.
    { level: 'ALL', query: 'cloud 127.0.0.1', expected: ['cloud unreachable'] },
    { level: 'ALL', query: 'cloud database', expected: [] },
    // Level and search together.
    { level: 'INFO', query: 'database', expected: ['local database initialized'] },
    { level: 'ERROR', query: 'database', expected: [] },
    // The source location is not searched.
    { level: 'ALL', query: 'logger.cpp', expected: [] },
    { level: 'ALL', query: 'nothing like this', expected: [] },
  ])('$level / "$query"', ({ level, query, expected }) => {
    expect(filterLogs(LOG, level, query).map((e) => e.msg)).toEqual(expected);
  });

  it('copes with entries that lack fields', () => {
    const bare = { time: '', level: 'INFO', msg: 'bare', source: '' } as unknown as LogEntry;
    expect(filterLogs([bare], 'ALL', 'bare')).toEqual([bare]);
  });
});
