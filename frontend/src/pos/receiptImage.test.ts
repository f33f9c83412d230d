import { describe, expect, it } from 'vitest';
import { barPattern } from './receipt';
import { imageBars, imageHeight, receiptImageName } from './receiptImage';

describe('receipt image', () => {
  it.each([
    { lines: 0, logo: false, branch: false, height: 540 },
    { lines: 3, logo: false, branch: false, height: 630 },
    { lines: 3, logo: true, branch: false, height: 695 },
    { lines: 3, logo: true, branch: true, height: 715 },
  ])('$lines lines, logo $logo, branch $branch → $height units high', ({ lines, logo, branch, height }) => {
    expect(imageHeight(lines, logo, branch)).toBe(height);
  });

  it('spreads the bars over 220 units in 55 steps, wide 1.5 steps and narrow 0.75', () => {
    const bars = imageBars('INV-3f2a9c1e', 130);
    const pattern = barPattern('INV-3f2a9c1e');
    expect(bars).toHaveLength(pattern.length);
    bars.forEach((b, i) => {
      expect(b.x).toBeCloseTo(130 + pattern[i]!.position * 4);
      expect(b.width).toBe(pattern[i]!.wide ? 6 : 3);
    });
    expect(bars[bars.length - 1]!.x).toBeCloseTo(130 + 54 * 4);
  });

  it('is saved as Receipt_<number>.png', () => {
    expect(receiptImageName('INV-3f2a9c1e')).toBe('Receipt_INV-3f2a9c1e.png');
  });
});
