import { describe, expect, it } from 'vitest';
import { displayShortcut, shortcutFromKeyPress, type KeyPress } from './shortcut';

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('shortcut recorder', () => {
  it.each([
    [press('Space', { altKey: true }), 'Alt+Space'],
    [press('F9'), 'F9'],
    [press('KeyA'), null],
    [press('Digit1'), null],
    [press('KeyD', { ctrlKey: true, altKey: true }), 'Ctrl+Alt+D'],
    [press('KeyD', { metaKey: true, shiftKey: true }), 'Super+Shift+D'],
    [press('ArrowUp', { ctrlKey: true }), 'Ctrl+Up'],
    [press('Backquote', { altKey: true }), 'Alt+`'],
    [press('F24', { shiftKey: true }), 'Shift+F24'],
    [press('F25'), null],
    [press('IntlBackslash', { ctrlKey: true }), null],
    [press('ShiftLeft', { shiftKey: true }), null],
  ])('%j gives %s', (event, expected) => {
    expect(shortcutFromKeyPress(event)).toBe(expected);
  });

  it.each([
    ['F9', 'F9'],
    ['CommandOrControl+Shift+D', 'Ctrl+Shift+D'],
    ['Option+Space', 'Alt+Space'],
    ['Cmd+K', 'Super+K'],
    ['Control + Alt + D', 'Ctrl+Alt+D'],
  ])('%s shows as %s', (text, shown) => {
    expect(displayShortcut(text)).toBe(shown);
  });
});
