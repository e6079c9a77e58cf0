// The terminal settings: read key by key, a value that is unknown or out of
// range is dropped and the default takes its place.

import type { Loose } from '../common/loose';
import type { AccountSettingsAnswer } from '../wire/settings';
import type { KeyValueStore } from './clientid';

export const SETTINGS_KEY = 'quorvel.settings';

export type Cursor = 'block' | 'beam' | 'underline';

export interface Theme {
  id: string;
  name: string;
  appearance?: 'dark' | 'light';
  colors: Record<string, string>;
}

export interface TerminalSettings {
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  theme: string;
  cursor: Cursor;
  cursorBlink: boolean;
  scrollback: number;
  copyOnSelect: boolean;
  optionAsMeta: boolean;
  themes?: Theme[];
}

// GET and PUT /api/settings: the account's terminal settings as they came.
export type SettingsAnswer = Loose<AccountSettingsAnswer>;

export const DEFAULT_SETTINGS: Readonly<TerminalSettings> = Object.freeze({
  fontFamily: 'MesloLGS NF',
  fontSize: 13,
  lineHeight: 1.45,
  theme: 'quorvel',
  cursor: 'block',
  cursorBlink: true,
  scrollback: 2000,
  copyOnSelect: true,
  optionAsMeta: false,
});

const COLOR = /^#[0-9a-fA-F]{6}$/;
const THEME_ID = /^custom-[a-z0-9-]+$/;
export const COLOR_NAMES = [
  ...Array.from({ length: 16 }, (_, i) => `Ansi ${i} Color`),
  'Background Color',
  'Foreground Color',
  'Cursor Color',
  'Cursor Text Color',
  'Selection Color',
  'Selected Text Color',
  'Bold Color',
  'UI Background Color',
  'UI Sidebar Color',
  'UI Panel Color',
  'UI Border Color',
  'UI Hover Color',
  'UI Selection Color',
  'UI Text Color',
  'UI Muted Text Color',
  'UI Accent Color',
  'UI Agent Color',
  'UI Success Color',
  'UI Error Color',
  'UI Coordinator Color',
  'UI Worker Color',
  'UI Team Color',
  'UI Subagent Color',
  'UI Session Color',
  'UI Warning Color',
];
export const REQUIRED_COLORS = COLOR_NAMES.slice(0, 18);

function text(v: unknown, max: number): string | undefined {
  if (typeof v !== 'string' || v.length < 1 || v.length > max || v.trim() === '') return undefined;
  return v;
}

function within(v: unknown, lo: number, hi: number, whole = false): number | undefined {
  if (typeof v !== 'number' || !Number.isFinite(v) || v < lo || v > hi) return undefined;
  if (whole && !Number.isInteger(v)) return undefined;
  return v;
}

function bool(v: unknown): boolean | undefined {
  return typeof v === 'boolean' ? v : undefined;
}

export function checkTheme(v: unknown): Theme | undefined {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
  const t = v as Record<string, unknown>;
  if (typeof t.id !== 'string' || t.id.length > 40 || !THEME_ID.test(t.id)) return undefined;
  if (typeof t.name !== 'string') return undefined;
  // eslint-disable-next-line no-control-regex
  const name = t.name.replace(/[\u0000-\u001f\u007f-\u009f]/g, '').trim().slice(0, 60);
  if (!name) return undefined;
  const source = (t.colors && typeof t.colors === 'object' ? t.colors : t) as Record<string, unknown>;
  const colors: Record<string, string> = {};
  for (const key of COLOR_NAMES) {
    const c = source[key];
    if (typeof c === 'string' && COLOR.test(c)) colors[key] = c.toLowerCase();
  }
  if (!REQUIRED_COLORS.every((k) => k in colors)) return undefined;
  const theme: Theme = { id: t.id, name, colors };
  if (t.appearance === 'dark' || t.appearance === 'light') theme.appearance = t.appearance;
  return theme;
}

export function checkSettings(raw: unknown): TerminalSettings {
  const s: TerminalSettings = { ...DEFAULT_SETTINGS };
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return s;
  const r = raw as Record<string, unknown>;
  s.fontFamily = text(r.fontFamily, 100) ?? s.fontFamily;
  s.fontSize = within(r.fontSize, 8, 28) ?? s.fontSize;
  s.lineHeight = within(r.lineHeight, 1, 2) ?? s.lineHeight;
  s.theme = text(r.theme, 40) ?? s.theme;
  if (r.cursor === 'block' || r.cursor === 'beam' || r.cursor === 'underline') s.cursor = r.cursor;
  s.cursorBlink = bool(r.cursorBlink) ?? s.cursorBlink;
  s.scrollback = within(r.scrollback, 100, 100000, true) ?? s.scrollback;
  s.copyOnSelect = bool(r.copyOnSelect) ?? s.copyOnSelect;
  s.optionAsMeta = bool(r.optionAsMeta) ?? s.optionAsMeta;
  if (Array.isArray(r.themes)) {
    const themes: Theme[] = [];
    const seen = new Set<string>();
    for (const t of r.themes) {
      const checked = checkTheme(t);
      if (checked && !seen.has(checked.id) && themes.length < 16) {
        seen.add(checked.id);
        themes.push(checked);
      }
    }
    s.themes = themes;
  }
  return s;
}

export function loadSettings(store: KeyValueStore | null): TerminalSettings {
  try {
    const raw = store?.getItem(SETTINGS_KEY);
    return checkSettings(raw ? JSON.parse(raw) : null);
  } catch {
    return checkSettings(null);
  }
}

export function saveSettings(store: KeyValueStore | null, s: TerminalSettings): boolean {
  try {
    store?.setItem(SETTINGS_KEY, JSON.stringify(s));
    return !!store;
  } catch {
    return false;
  }
}

export function sameSettings(a: TerminalSettings, b: TerminalSettings): boolean {
  return JSON.stringify(checkSettings(a)) === JSON.stringify(checkSettings(b));
}

// The account's copy: a record without themes keeps the local themes.
export function fromAccount(account: unknown, local: TerminalSettings): TerminalSettings {
  const s = checkSettings(account);
  if (!(account && typeof account === 'object' && Array.isArray((account as { themes?: unknown }).themes))) {
    if (local.themes) s.themes = local.themes;
    else delete s.themes;
  }
  return s;
}

// Sends the last of a burst of changes once the burst has been quiet for
// `delayMs`.
export class Debounce<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private latest: T | undefined;

  constructor(
    private readonly delayMs: number,
    private readonly send: (value: T) => void,
    private readonly timers: {
      set: (fn: () => void, ms: number) => ReturnType<typeof setTimeout>;
      clear: (t: ReturnType<typeof setTimeout>) => void;
    } = { set: (fn, ms) => setTimeout(fn, ms), clear: (t) => clearTimeout(t) },
  ) {}

  get waiting(): boolean {
    return this.timer !== null;
  }

  push(value: T): void {
    this.latest = value;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.send(this.latest as T);
    }, this.delayMs);
  }

  cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}

// The terminal's rows are round(font size × line height) px, at least 1. The
// terminal takes its line height as a multiple of the font's natural height
// (`natural`: ascent and descent at that size, in CSS px; the terminal rounds
// it up in device pixels) and floors the product in device pixels, so the
// multiple is picked to land on the row height; it cannot go below 1.
export function rowHeight(fontSize: number, lineHeight: number): number {
  return Math.max(1, Math.round(fontSize * lineHeight));
}

export function lineHeightRatio(fontSize: number, lineHeight: number, natural: number, dpr = 1): number {
  const device = Math.ceil(natural * dpr);
  if (!(device > 0)) return 1;
  const want = Math.round(rowHeight(fontSize, lineHeight) * dpr);
  // half a device pixel over, so that the floor cannot fall short
  return Math.max(1, (want + 0.5) / device);
}
