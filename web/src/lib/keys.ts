// Bytes for the keys of the touch key bar.

export const ESC = '\x1b';

export interface Modifiers {
  ctrl?: boolean;
  alt?: boolean;
  shift?: boolean;
}

export type SpecialKey =
  | 'Escape'
  | 'Tab'
  | 'Enter'
  | 'Backspace'
  | 'Delete'
  | 'Insert'
  | 'PageUp'
  | 'PageDown'
  | 'Up'
  | 'Down'
  | 'Right'
  | 'Left'
  | 'Home'
  | 'End'
  | `F${1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12}`;

const CURSOR: Record<string, string> = { Up: 'A', Down: 'B', Right: 'C', Left: 'D', Home: 'H', End: 'F' };

const FIXED: Record<string, string> = {
  Escape: ESC,
  Delete: ESC + '[3~',
  Insert: ESC + '[2~',
  PageUp: ESC + '[5~',
  PageDown: ESC + '[6~',
  F1: ESC + 'OP',
  F2: ESC + 'OQ',
  F3: ESC + 'OR',
  F4: ESC + 'OS',
  F5: ESC + '[15~',
  F6: ESC + '[17~',
  F7: ESC + '[18~',
  F8: ESC + '[19~',
  F9: ESC + '[20~',
  F10: ESC + '[21~',
  F11: ESC + '[23~',
  F12: ESC + '[24~',
};

// A plain character with the sticky modifiers.
export function charBytes(ch: string, mods: Modifiers = {}): string {
  let out = ch;
  if (mods.shift && /^[a-z]$/i.test(ch)) out = ch.toUpperCase();
  if (mods.ctrl && out.length === 1) {
    const c = out === ' ' ? 0 : out === '?' ? 0x7f : controlOf(out);
    if (c !== null) out = String.fromCharCode(c);
  }
  if (mods.alt) out = ESC + out;
  return out;
}

function controlOf(ch: string): number | null {
  const code = ch.toUpperCase().charCodeAt(0);
  // "@" (64) to "_" (95): the control character is the code minus 64.
  if (code >= 64 && code <= 95) return code - 64;
  return null;
}

export function specialBytes(key: SpecialKey, mods: Modifiers = {}, applicationCursor = false): string {
  const letter = CURSOR[key];
  if (letter) {
    const m = 1 + (mods.shift ? 1 : 0) + (mods.alt ? 2 : 0) + (mods.ctrl ? 4 : 0);
    if (m > 1) return `${ESC}[1;${m}${letter}`;
    return (applicationCursor ? ESC + 'O' : ESC + '[') + letter;
  }
  switch (key) {
    case 'Tab':
      return mods.shift ? ESC + '[Z' : '\t';
    case 'Enter':
      return mods.alt ? ESC + '\r' : '\r';
    case 'Backspace':
      return mods.alt ? ESC + '\x7f' : '\x7f';
  }
  return FIXED[key] ?? '';
}
