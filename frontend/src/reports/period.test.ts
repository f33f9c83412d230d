import { describe, expect, it } from 'vitest';
import { changeText, periodDays, periodInstants, periodProblem, presetPeriod, previousPeriod } from './period';

describe('analytics periods', () => {
  const today = new Date(2026, 2, 15, 14, 30); // 15 March 2026, local
  const chosen = { from: '2026-01-01', to: '2026-01-31' };

  it.each([
    ['today', { from: '2026-03-15', to: '2026-03-15' }, { from: '2026-03-14', to: '2026-03-14' }],
    ['7d', { from: '2026-03-09', to: '2026-03-15' }, { from: '2026-03-02', to: '2026-03-08' }],
    ['30d', { from: '2026-02-14', to: '2026-03-15' }, { from: '2026-01-15', to: '2026-02-13' }],
    ['month', { from: '2026-03-01', to: '2026-03-15' }, { from: '2026-02-14', to: '2026-02-28' }],
    ['custom', chosen, { from: '2025-12-01', to: '2025-12-31' }],
  ] as const)('%s and the period before it', (preset, want, before) => {
    const p = presetPeriod(preset, today, chosen);
    expect(p).toEqual(want);
    expect(previousPeriod(p)).toEqual(before);
    expect(periodDays(previousPeriod(p))).toBe(periodDays(p));
  });

  it('refuses periods that cannot be shown', () => {
    expect(periodProblem({ from: '2026-03-10', to: '2026-03-09' })).toBe('The first day is after the last day.');
    expect(periodProblem({ from: '2026-02-30', to: '2026-03-09' })).toBe('Choose both days of the period.');
    expect(periodProblem({ from: '', to: '2026-03-09' })).toBe('Choose both days of the period.');
    expect(periodProblem({ from: '2026-03-09', to: '2026-03-09' })).toBeNull();
  });

  it('gives the instants of whole local days', () => {
    const { from, to } = periodInstants({ from: '2026-03-09', to: '2026-03-10' });
    expect(new Date(from).getTime()).toBe(new Date(2026, 2, 9).getTime());
    expect(new Date(to).getTime()).toBe(new Date(2026, 2, 11).getTime() - 1);
  });

  it('words the change against the period before', () => {
    expect(changeText(120, 100)).toBe('+20%');
    expect(changeText(50, 100)).toBe('-50%');
    expect(changeText(100, 100)).toBe('0%');
    expect(changeText(100, 0)).toBeNull();
  });
});
