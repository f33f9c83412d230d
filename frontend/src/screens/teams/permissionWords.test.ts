import { describe, expect, it } from 'vitest';
import { Permissions } from '../../api/generated';
import { PERMISSION_WORDS, permissionSummary, permissionWords } from './permissionWords';

describe('permission words', () => {
  // The back end's list, and the till's price change that may reach the page before it.
  const keys = [...Object.values(Permissions), 'sales:price_override'];

  it.each(keys)('%s has a label and a one-line description', (key) => {
    const words = PERMISSION_WORDS[key];
    expect(words, key).toBeDefined();
    expect(words!.label.trim()).not.toBe('');
    expect(words!.label).not.toContain(':');
    expect(words!.description.trim()).not.toBe('');
    expect(words!.description).not.toContain('\n');
  });

  it('gives every permission its own label', () => {
    const labels = Object.values(PERMISSION_WORDS).map((w) => w.label);
    expect(new Set(labels).size).toBe(labels.length);
  });

  it('shows an unknown key as it is and summarises a role in words', () => {
    expect(permissionWords('reports:export')).toEqual({ label: 'reports:export', description: '' });
    expect(permissionSummary(['pos:read', 'sales:price_override'])).toBe('Open the till, Change prices at the till');
    expect(permissionSummary(null)).toBe('');
  });
});
