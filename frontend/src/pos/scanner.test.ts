import { describe, expect, it } from 'vitest';
import { ownsKeys, ScanDetector, type FocusLike } from './scanner';

describe('ownsKeys', () => {
  const cases: { name: string; el: FocusLike | null; owns: boolean }[] = [
    { name: 'nothing focused', el: null, owns: false },
    { name: 'the page body', el: { tagName: 'BODY' }, owns: false },
    { name: 'a button', el: { tagName: 'BUTTON' }, owns: false },
    { name: 'a text box', el: { tagName: 'INPUT', type: 'text' }, owns: true },
    { name: 'an input without a type', el: { tagName: 'INPUT' }, owns: true },
    { name: 'a number box', el: { tagName: 'INPUT', type: 'number' }, owns: true },
    { name: 'a PIN box', el: { tagName: 'INPUT', type: 'password' }, owns: true },
    { name: 'notes', el: { tagName: 'TEXTAREA' }, owns: true },
    { name: 'a switch', el: { tagName: 'INPUT', type: 'checkbox' }, owns: false },
    { name: 'a radio', el: { tagName: 'INPUT', type: 'radio' }, owns: false },
    { name: 'a read-only box', el: { tagName: 'INPUT', type: 'text', readOnly: true }, owns: false },
    { name: 'a disabled box', el: { tagName: 'INPUT', type: 'text', disabled: true }, owns: false },
    { name: 'an editable region', el: { tagName: 'DIV', isContentEditable: true }, owns: true },
  ];
  it.each(cases)('$name', ({ el, owns }) => {
    expect(ownsKeys(el)).toBe(owns);
  });
});

describe('ScanDetector', () => {
  const feed = (d: ScanDetector, text: string, gap: number, start = 1000) => {
    let t = start;
    let code: string | null = null;
    for (const k of [...text, 'Enter']) {
      code = d.key(k, t);
      t += gap;
    }
    return code;
  };
  it('takes a fast burst ending in Enter as a scan', () => {
    expect(feed(new ScanDetector(), '5901234123457', 5)).toBe('5901234123457');
  });
  it('leaves slow typing and short bursts alone', () => {
    expect(feed(new ScanDetector(), '5901234', 150)).toBeNull();
    expect(feed(new ScanDetector(), '12', 5)).toBeNull();
  });
});
