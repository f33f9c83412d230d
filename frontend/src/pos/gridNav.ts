// Walking the product grid from the search box with the arrow keys. A pure function, checked
// by a table test.

/**
 * The tile highlighted after `key` when `current` is (-1: none yet) in a grid of `count`
 * tiles laid out `columns` to a row. Down and Up move a row (Down from none starts at the
 * first tile); Right and Left move one tile once a tile is highlighted, and leave the cursor
 * in the box otherwise. Returns null for a key that does not move the highlight.
 */
export function moveHighlight(current: number, key: string, count: number, columns: number): number | null {
  const cols = Math.max(1, columns);
  if (count <= 0) return null;
  const last = count - 1;
  switch (key) {
    case 'ArrowDown':
      if (current < 0) return 0;
      if (current + cols <= last) return current + cols;
      // Above a short last row, Down lands on its last tile.
      return Math.floor(current / cols) < Math.floor(last / cols) ? last : current;
    case 'ArrowUp':
      return current < 0 ? null : current - cols < 0 ? -1 : current - cols;
    case 'ArrowRight':
      return current < 0 ? null : Math.min(last, current + 1);
    case 'ArrowLeft':
      return current < 0 ? null : Math.max(0, current - 1);
    default:
      return null;
  }
}
