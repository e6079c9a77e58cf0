// The colour themes: the four built in, the custom ones from the settings,
// the terminal palette of each, and the page's interface colours, which keep
// their contrast against the background. Colours leave this module only as
// "#rrggbb" (lower case); anything else is never passed on.

import type { TerminalSettings, Theme } from './settings';

export const SAFE_COLOR = /^#[0-9a-f]{6}$/;

export function safeColor(c: unknown): string | null {
  if (typeof c !== 'string') return null;
  const l = c.toLowerCase();
  return SAFE_COLOR.test(l) ? l : null;
}

const ANSI_NAMES = [
  'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
] as const;

export interface Palette {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  [ansi: string]: string;
}

function builtIn(id: string, name: string, appearance: 'dark' | 'light', bg: string, fg: string, cursor: string, selection: string, ansi: string[]): Theme {
  const colors: Record<string, string> = {
    'Background Color': bg.toLowerCase(),
    'Foreground Color': fg.toLowerCase(),
    'Cursor Color': cursor.toLowerCase(),
    'Selection Color': selection.toLowerCase(),
  };
  ansi.forEach((c, i) => (colors[`Ansi ${i} Color`] = c.toLowerCase()));
  return { id, name, appearance, colors };
}

export const BUILT_IN_THEMES: readonly Theme[] = [
  builtIn('quorvel', 'quorvel', 'dark', '#1E1E1E', '#DADADA', '#DADADA', '#392E54', [
    '#363636', '#FB464C', '#44CF6E', '#E0DE71', '#2382FE', '#A882FF', '#53DFDD', '#B3B3B3',
    '#999999', '#FE7874', '#5FE684', '#F7F588', '#579CFE', '#BAA1FF', '#6EF6F4', '#FFFFFF',
  ]),
  builtIn('solarized-dark', 'Solarized Dark', 'dark', '#002B36', '#839496', '#93A1A1', '#073642', [
    '#073642', '#DC322F', '#859900', '#B58900', '#268BD2', '#D33682', '#2AA198', '#EEE8D5',
    '#002B36', '#CB4B16', '#586E75', '#657B83', '#839496', '#6C71C4', '#93A1A1', '#FDF6E3',
  ]),
  builtIn('dracula', 'Dracula', 'dark', '#282A36', '#F8F8F2', '#F8F8F2', '#44475A', [
    '#21222C', '#FF5555', '#50FA7B', '#F1FA8C', '#BD93F9', '#FF79C6', '#8BE9FD', '#F8F8F2',
    '#6272A4', '#FF6E6E', '#69FF94', '#FFFFA5', '#D6ACFF', '#FF92DF', '#A4FFFF', '#FFFFFF',
  ]),
  builtIn('light', 'Light', 'light', '#FFFFFF', '#222222', '#222222', '#E8DEFD', [
    '#222222', '#E22841', '#038938', '#947000', '#086DDD', '#7852EE', '#008381', '#E0E0E0',
    '#707070', '#E93147', '#01AB47', '#BA8E08', '#086DDD', '#7852EE', '#09A5A2', '#FFFFFF',
  ]),
];

// Every theme the settings can choose: the built-in ones, then the custom ones.
export function allThemes(s: Pick<TerminalSettings, 'themes'>): Theme[] {
  return [...BUILT_IN_THEMES, ...(s.themes ?? [])];
}

// The theme shown: "quorvel" is shown as "light" while the system prefers a
// light scheme; an unknown id is "quorvel".
export function shownTheme(s: Pick<TerminalSettings, 'theme' | 'themes'>, prefersLight: boolean): Theme {
  const id = s.theme === 'quorvel' && prefersLight ? 'light' : s.theme;
  return allThemes(s).find((t) => t.id === id) ?? BUILT_IN_THEMES[0];
}

// ---- colour arithmetic ----

function rgb(c: string): [number, number, number] {
  return [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)) as [number, number, number];
}

function hex([r, g, b]: number[]): string {
  return '#' + [r, g, b].map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('');
}

export function mix(a: string, b: string, t: number): string {
  const x = rgb(a);
  const y = rgb(b);
  return hex(x.map((v, i) => v + (y[i] - v) * t));
}

// The plain luminance that says whether a background is light.
export function brightness(c: string): number {
  const [r, g, b] = rgb(c);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

export function isLight(t: Theme): boolean {
  if (t.appearance) return t.appearance === 'light';
  return brightness(t.colors['Background Color'] ?? '#000000') > 0.5;
}

// WCAG relative luminance and contrast ratio.
export function luminance(c: string): number {
  const [r, g, b] = rgb(c).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// Moves a colour towards black or white (whichever the background lets stand
// out more) until it has at least `min` contrast against the background.
export function withContrast(c: string, bg: string, min: number): string {
  if (contrast(c, bg) >= min) return c;
  const toward = contrast('#ffffff', bg) >= contrast('#000000', bg) ? '#ffffff' : '#000000';
  for (let t = 0.05; t <= 1.0001; t += 0.05) {
    const m = mix(c, toward, t);
    if (contrast(m, bg) >= min) return m;
  }
  return toward;
}

// ---- the terminal's palette ----

export function palette(t: Theme): Palette {
  const c = t.colors;
  const bg = safeColor(c['Background Color']) ?? '#1e1e1e';
  const fg = safeColor(c['Foreground Color']) ?? '#dadada';
  const p: Palette = {
    background: bg,
    foreground: fg,
    cursor: safeColor(c['Cursor Color']) ?? fg,
    cursorAccent: safeColor(c['Cursor Text Color']) ?? bg,
    selectionBackground: safeColor(c['Selection Color']) ?? mix(bg, fg, 0.25),
  };
  const sel = safeColor(c['Selected Text Color']);
  if (sel) p.selectionForeground = sel;
  ANSI_NAMES.forEach((n, i) => (p[n] = safeColor(c[`Ansi ${i} Color`]) ?? fg));
  return p;
}

// ---- the page's interface colours ----

export type UiColors = Record<string, string>;

// The page's CSS variables for a theme: muted text at least 4.5 against the
// background, faint text at least 3.5, the desk's role colours moved until
// they stand out.
export function uiColors(t: Theme): UiColors {
  const c = (k: string) => safeColor(t.colors[k]);
  const p = palette(t);
  const light = isLight(t);
  const bg = c('UI Background Color') ?? p.background;
  const text = withContrast(c('UI Text Color') ?? p.foreground, bg, 7);
  const role = (key: string, fallback: string) => withContrast(c(key) ?? fallback, bg, 3);
  return {
    '--bg': bg,
    '--sidebar': c('UI Sidebar Color') ?? mix(bg, text, 0.04),
    '--panel': c('UI Panel Color') ?? mix(bg, text, 0.07),
    '--border': c('UI Border Color') ?? mix(bg, text, 0.18),
    '--hover': c('UI Hover Color') ?? mix(bg, text, 0.12),
    '--selection': c('UI Selection Color') ?? p.selectionBackground,
    '--text': text,
    '--muted': withContrast(c('UI Muted Text Color') ?? mix(text, bg, 0.4), bg, 4.5),
    '--faint': withContrast(mix(text, bg, 0.6), bg, 3.5),
    '--accent': role('UI Accent Color', p.blue),
    '--agent': role('UI Agent Color', p.magenta),
    '--ok': role('UI Success Color', p.green),
    '--error': role('UI Error Color', p.red),
    '--warning': role('UI Warning Color', p.yellow),
    '--coordinator': role('UI Coordinator Color', light ? '#7852ee' : '#baa1ff'),
    '--worker': role('UI Worker Color', light ? '#086ddd' : '#579cfe'),
    '--team': role('UI Team Color', light ? '#008381' : '#53dfdd'),
    '--subagent': role('UI Subagent Color', p.cyan),
    '--session': role('UI Session Color', p.green),
  };
}

// ---- the font ----

export const WEB_FONT = 'Meslo NF Web';
const FALLBACK = 'ui-monospace, "SF Mono", Menlo, Consolas, monospace';

// A family name as a CSS string: quoted, with backslashes and quotes escaped
// and control characters dropped.
export function cssString(name: string): string {
  // eslint-disable-next-line no-control-regex
  return '"' + name.replace(/[\u0000-\u001f\u007f]/g, '').replace(/[\\"]/g, (c) => '\\' + c) + '"';
}

// The font family value: the chosen font, the web font the pages carry, the
// system's monospace fonts. The default name and the web font's own name put
// the web font first.
export function fontStack(family: string): string {
  const name = family.trim();
  if (!name || name === 'MesloLGS NF' || name === WEB_FONT) return `${cssString(WEB_FONT)}, ${FALLBACK}`;
  return `${cssString(name)}, ${cssString(WEB_FONT)}, ${FALLBACK}`;
}
