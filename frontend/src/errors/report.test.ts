import { describe, expect, it } from 'vitest';
import { isResizeObserverNote } from './report';

describe('browser notes that are not faults', () => {
  it.each([
    ['ResizeObserver loop completed with undelivered notifications.', true],
    ['ResizeObserver loop limit exceeded', true],
    ['TypeError: ResizeObserver loop completed', false],
    ['Uncaught TypeError: x is undefined', false],
    [undefined, false],
  ])('%j is skipped: %s', (message, skipped) => {
    expect(isResizeObserverNote(message)).toBe(skipped);
  });
});
