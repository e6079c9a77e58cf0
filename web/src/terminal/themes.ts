// The two own palettes; a custom theme from the settings replaces them.

import type { ITheme } from '@xterm/xterm';
import type { TerminalSettings } from '../lib/settings';

function palette(bg: string, fg: string, cursor: string, selection: string, ansi: string[]): ITheme {
  const names = [
    'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
    'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
  ] as const;
  const t: ITheme = { background: bg, foreground: fg, cursor, cursorAccent: bg, selectionBackground: selection };
  names.forEach((n, i) => ((t as Record<string, string>)[n] = ansi[i]));
  return t;
}

export const QUORVEL_DARK = palette('#1E1E1E', '#DADADA', '#DADADA', '#392E54', [
  '#363636', '#FB464C', '#44CF6E', '#E0DE71', '#2382FE', '#A882FF', '#53DFDD', '#B3B3B3',
  '#999999', '#FE7874', '#5FE684', '#F7F588', '#579CFE', '#BAA1FF', '#6EF6F4', '#FFFFFF',
]);

export const QUORVEL_LIGHT = palette('#FFFFFF', '#222222', '#222222', '#E8DEFD', [
  '#222222', '#E22841', '#038938', '#947000', '#086DDD', '#7852EE', '#008381', '#E0E0E0',
  '#707070', '#E93147', '#01AB47', '#BA8E08', '#086DDD', '#7852EE', '#09A5A2', '#FFFFFF',
]);

export function themeFor(s: TerminalSettings, prefersLight: boolean): ITheme {
  const custom = s.themes?.find((t) => t.id === s.theme);
  if (custom) {
    const c = custom.colors;
    const ansi = Array.from({ length: 16 }, (_, i) => c[`Ansi ${i} Color`]);
    const bg = c['Background Color'];
    const fg = c['Foreground Color'];
    return palette(bg, fg, c['Cursor Color'] ?? fg, c['Selection Color'] ?? bg, ansi);
  }
  if (s.theme === 'light') return QUORVEL_LIGHT;
  return prefersLight ? QUORVEL_LIGHT : QUORVEL_DARK;
}

export function fontStack(family: string): string {
  const name = family.replace(/["\\]/g, '').trim();
  return `${name ? `"${name}", ` : ''}ui-monospace, "SF Mono", Menlo, Consolas, monospace`;
}
