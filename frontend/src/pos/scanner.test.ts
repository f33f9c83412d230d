import { describe, expect, it } from 'vitest';
import { ownsKeys, type FocusLike } from './scanner';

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
