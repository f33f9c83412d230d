import type { LogEntry } from '../api/app';

export const LEVELS = ['ALL', 'DEBUG', 'INFO', 'WARN', 'ERROR'] as const;
export type LevelFilter = (typeof LEVELS)[number];

/** Upper-case level name; "warning" is WARN and "err" is ERROR, as other writers spell them. */
export function normalizeLevel(level: string): string {
  const l = (level ?? '').trim().toUpperCase();
  if (l === 'WARNING') return 'WARN';
  if (l === 'ERR') return 'ERROR';
  return l;
}

/** Text a search runs over: the message and every field as key=value. */
function haystack(e: LogEntry): string {
  const parts = [e.msg ?? ''];
  for (const [k, v] of Object.entries(e.fields ?? {})) parts.push(`${k}=${v}`);
  return parts.join('\n').toLowerCase();
}

/**
 * Entries of the chosen level whose message or fields contain every word of the query
 * (case-insensitive). Order is kept.
 */
export function filterLogs(entries: readonly LogEntry[], level: LevelFilter, query: string): LogEntry[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return entries.filter((e) => {
    if (level !== 'ALL' && normalizeLevel(e.level) !== level) return false;
    if (words.length === 0) return true;
    const text = haystack(e);
    return words.every((w) => text.includes(w));
  });
}
