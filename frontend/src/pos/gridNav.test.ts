import { describe, expect, it } from 'vitest';
import { moveHighlight } from './gridNav';

describe('moveHighlight', () => {
  // 7 tiles, 3 to a row:  0 1 2 / 3 4 5 / 6
  it.each([
    { from: -1, key: 'ArrowDown', want: 0 },
    { from: 0, key: 'ArrowDown', want: 3 },
    { from: 4, key: 'ArrowDown', want: 6, why: 'the last row is short: its last tile' },
    { from: 6, key: 'ArrowDown', want: 6 },
    { from: 4, key: 'ArrowUp', want: 1 },
    { from: 1, key: 'ArrowUp', want: -1, why: 'back to the search box' },
    { from: -1, key: 'ArrowUp', want: null },
    { from: 2, key: 'ArrowRight', want: 3 },
    { from: 6, key: 'ArrowRight', want: 6 },
    { from: 0, key: 'ArrowLeft', want: 0 },
    { from: -1, key: 'ArrowRight', want: null, why: 'the caret moves in the box' },
    { from: 3, key: 'Enter', want: null },
  ])('$key from $from → $want', ({ from, key, want }) => {
    expect(moveHighlight(from, key, 7, 3)).toBe(want);
  });

  it('does nothing without tiles', () => {
    expect(moveHighlight(-1, 'ArrowDown', 0, 3)).toBeNull();
  });
});
