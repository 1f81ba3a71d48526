// The shortcut recorder's rules: a key press to the stored text, and the text to what the
// settings show (Ctrl, Alt, Shift, Super on this desktop).

export const SHORTCUT_PRESETS = ['F9', 'Alt+Space', 'Ctrl+Alt+D', 'CommandOrControl+Shift+D'];

const NAMED: Record<string, string> = {
  Space: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
};

export interface KeyPress {
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

function keyOf(code: string): { key: string; functionKey: boolean } | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return { key: letter[1]!, functionKey: false };
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return { key: digit[1]!, functionKey: false };
  const fn = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (fn) return { key: code, functionKey: true };
  const named = NAMED[code];
  return named ? { key: named, functionKey: false } : null;
}

// The stored text for a key press, or null when it forms no shortcut.
export function shortcutFromKeyPress(press: KeyPress): string | null {
  const key = keyOf(press.code);
  if (!key) return null;
  const parts: string[] = [];
  if (press.metaKey) parts.push('Super');
  if (press.ctrlKey) parts.push('Ctrl');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (parts.length === 0 && !key.functionKey) return null;
  return [...parts, key.key].join('+');
}

const MODIFIER_NAMES: Record<string, string> = {
  commandorcontrol: 'Ctrl',
  commandorctrl: 'Ctrl',
  cmdorctrl: 'Ctrl',
  cmdorcontrol: 'Ctrl',
  ctrl: 'Ctrl',
  control: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  super: 'Super',
  meta: 'Super',
  cmd: 'Super',
  command: 'Super',
};

// "CommandOrControl+Shift+D" shows as "Ctrl+Shift+D"; the key stays as written.
export function displayShortcut(text: string): string {
  const parts = text.split('+').map((part) => part.trim());
  const key = parts.pop() ?? '';
  const modifiers = parts.map((part) => MODIFIER_NAMES[part.toLowerCase()] ?? part);
  return [...modifiers, key].join('+');
}
