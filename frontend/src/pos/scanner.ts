// Tells a barcode scanner from a person: a scanner is a keyboard that types a whole code
// within milliseconds and ends it with Enter.

export const SCAN_GAP_MS = 80;
export const SCAN_MIN_LENGTH = 4;

export class ScanDetector {
  private buffer = '';
  private last = -Infinity;

  constructor(
    private readonly gapMs = SCAN_GAP_MS,
    private readonly minLength = SCAN_MIN_LENGTH,
  ) {}

  /**
   * Feeds one key press (KeyboardEvent.key) at time `now` in ms. Returns the scanned code
   * when this Enter ends a fast burst of at least `minLength` characters, else null.
   */
  key(key: string, now: number): string | null {
    const fast = now - this.last < this.gapMs;
    this.last = now;
    if (key === 'Enter') {
      const code = fast ? this.buffer : '';
      this.buffer = '';
      return code.length >= this.minLength ? code : null;
    }
    if (key.length !== 1) {
      this.buffer = '';
      return null;
    }
    this.buffer = fast ? this.buffer + key : key;
    return null;
  }
}

/** What the focus is on, as far as the scanner cares. */
export interface FocusLike {
  tagName: string;
  type?: string;
  isContentEditable?: boolean;
  readOnly?: boolean;
  disabled?: boolean;
}

// Inputs whose keys do not type anything into them.
const KEYLESS_INPUTS = new Set(['button', 'checkbox', 'radio', 'submit', 'reset', 'image', 'file', 'range', 'color']);

/**
 * Whether the focused element takes typed text or numbers. Such a field owns its keys: a fast
 * burst typed into it is typing, never a scan. A field meant for codes (the till's search,
 * an exchange's replacement box, the receipt search) handles a scanned code itself, on its
 * own Enter. Only when no such field has the focus do the screens' scanners listen.
 */
export function ownsKeys(el: FocusLike | null | undefined): boolean {
  if (!el) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return !el.disabled;
  if (tag !== 'INPUT') return false;
  return !el.disabled && !el.readOnly && !KEYLESS_INPUTS.has((el.type ?? 'text').toLowerCase());
}
