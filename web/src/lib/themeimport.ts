// Colour schemes brought in from other terminals: iTerm2 property lists
// (.itermcolors), our own theme files (theme-v1) and Windows Terminal schemes,
// each made into a custom theme.

import { COLOR_NAMES, REQUIRED_COLORS, type Theme } from './settings';

export const MAX_IMPORT_BYTES = 262144;
export const MAX_CUSTOM_THEMES = 16;

type Result = { theme: Theme } | { error: string };

// ---- colours ----

const hex2 = (n: number) => Math.round(Math.min(1, Math.max(0, n)) * 255).toString(16).padStart(2, '0');

function srgbFromP3(r: number, g: number, b: number): [number, number, number] {
  const lin = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const enc = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);
  const [lr, lg, lb] = [lin(r), lin(g), lin(b)];
  return [
    enc(1.2249401 * lr - 0.2249404 * lg),
    enc(-0.0420569 * lr + 1.0420571 * lg),
    enc(-0.0196376 * lr - 0.0786361 * lg + 1.0982735 * lb),
  ];
}

// An iTerm2 colour dictionary as "#rrggbb"; null when it is not one.
export function colorOfDict(d: unknown): string | null {
  if (!d || typeof d !== 'object' || Array.isArray(d)) return null;
  const o = d as Record<string, unknown>;
  const parts = ['Red Component', 'Green Component', 'Blue Component'].map((k) => o[k]);
  if (!parts.every((p) => typeof p === 'number' && Number.isFinite(p) && p >= 0 && p <= 1)) return null;
  let [r, g, b] = parts as number[];
  if (o['Color Space'] === 'P3') [r, g, b] = srgbFromP3(r, g, b);
  return '#' + hex2(r) + hex2(g) + hex2(b);
}

function colorOf(v: unknown): string | null {
  if (typeof v === 'string') return /^#[0-9a-fA-F]{6}$/.test(v) ? v.toLowerCase() : null;
  return colorOfDict(v);
}

// The theme colours of a key table: " (Light)" keys are skipped, " (Dark)"
// ones count for their plain name, and the plain key wins.
function gather(table: Record<string, unknown>, bad?: (key: string) => string | null): { colors: Record<string, string>; error?: string } {
  const colors: Record<string, string> = {};
  const plain = new Set<string>();
  for (const [key, value] of Object.entries(table)) {
    if (key.endsWith(' (Light)')) continue;
    const dark = key.endsWith(' (Dark)');
    const name = dark ? key.slice(0, -7) : key;
    if (!COLOR_NAMES.includes(name)) continue;
    const c = colorOf(value);
    if (!c) {
      const why = bad?.(key);
      if (why) return { colors, error: why };
      continue;
    }
    if (dark && plain.has(name)) continue;
    colors[name] = c;
    if (!dark) plain.add(name);
  }
  return { colors };
}

// ---- iTerm2 property lists ----

type Plist = string | number | boolean | Plist[] | { [key: string]: Plist };

// A small reader of XML property lists: dict, array, key, real, integer,
// string, true and false.
export function parsePlist(text: string): Plist | null {
  const tokens = [...text.replace(/<\?[\s\S]*?\?>|<!--[\s\S]*?-->|<!DOCTYPE[^>]*>/g, '').matchAll(/<(\/?)([A-Za-z]+)[^>]*?(\/?)>|([^<]+)/g)];
  let i = 0;
  const unescape = (s: string) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
  const skipBlank = () => {
    while (i < tokens.length && tokens[i][4] !== undefined && !tokens[i][4].trim()) i++;
  };
  const textUntil = (tag: string): string => {
    let s = '';
    while (i < tokens.length && !(tokens[i][1] === '/' && tokens[i][2] === tag)) s += tokens[i++][4] ?? '';
    i++;
    return unescape(s);
  };
  const value = (): Plist | undefined => {
    skipBlank();
    const t = tokens[i++];
    if (!t || t[4] !== undefined || t[1] === '/') return undefined;
    const tag = t[2];
    const empty = t[3] === '/';
    if (tag === 'true' || tag === 'false') {
      if (!empty) textUntil(tag);
      return tag === 'true';
    }
    if (empty) return tag === 'dict' ? {} : tag === 'array' ? [] : '';
    if (tag === 'real' || tag === 'integer') return Number(textUntil(tag).trim());
    if (tag === 'string' || tag === 'key' || tag === 'date' || tag === 'data') return textUntil(tag);
    if (tag === 'array') {
      const out: Plist[] = [];
      for (;;) {
        skipBlank();
        if (!tokens[i] || (tokens[i][1] === '/' && tokens[i][2] === 'array')) break;
        const v = value();
        if (v === undefined) return undefined;
        out.push(v);
      }
      i++;
      return out;
    }
    if (tag === 'dict') {
      const out: Record<string, Plist> = {};
      for (;;) {
        skipBlank();
        const t2 = tokens[i];
        if (!t2 || (t2[1] === '/' && t2[2] === 'dict')) break;
        if (t2[2] !== 'key') return undefined;
        i++;
        const key = textUntil('key');
        const v = value();
        if (v === undefined) return undefined;
        out[key] = v;
      }
      i++;
      return out;
    }
    if (tag === 'plist') {
      const v = value();
      return v;
    }
    return undefined;
  };
  const v = value();
  return v === undefined ? null : v;
}

// ---- theme files and Windows Terminal schemes ----

const THEME_KEYS = ['$schema', 'format', 'version', 'name', 'author', 'description', 'appearance'];
const WT_NAMES = ['black', 'red', 'green', 'yellow', 'blue', 'purple', 'cyan', 'white'];

function isColorKey(key: string): boolean {
  const name = key.replace(/ \((Dark|Light)\)$/, '');
  return COLOR_NAMES.includes(name);
}

const textWithin = (v: unknown, max: number) => typeof v === 'string' && v.length >= 1 && v.length <= max;

function themeFile(o: Record<string, unknown>): { colors: Record<string, string>; name?: string; appearance?: 'dark' | 'light' } | { error: string } {
  for (const key of Object.keys(o)) if (!THEME_KEYS.includes(key) && !isColorKey(key)) return { error: `"${key}" is not a key of a theme (theme-v1)` };
  if ('format' in o && o.format !== 'quorvel-theme') return { error: 'format: "quorvel-theme" (theme-v1)' };
  if ('version' in o && o.version !== 1) return { error: 'version: 1 (this page reads version 1)' };
  if ('name' in o && !textWithin(o.name, 60)) return { error: 'name: 1 to 60 characters' };
  if ('author' in o && !textWithin(o.author, 100)) return { error: 'author: 1 to 100 characters' };
  if ('description' in o && !textWithin(o.description, 300)) return { error: 'description: 1 to 300 characters' };
  if ('appearance' in o && o.appearance !== 'dark' && o.appearance !== 'light') return { error: 'appearance: "dark" or "light"' };
  const g = gather(o, (key) => `"${key}": a "#rrggbb" colour or an iTerm2 colour dictionary`);
  if (g.error) return { error: g.error };
  return { colors: g.colors, name: o.name as string | undefined, appearance: o.appearance as 'dark' | 'light' | undefined };
}

function windowsTerminal(o: Record<string, unknown>): Record<string, string> {
  const colors: Record<string, string> = {};
  const put = (name: string, v: unknown) => {
    const c = colorOf(v);
    if (c) colors[name] = c;
  };
  WT_NAMES.forEach((n, i) => {
    const alt = n === 'purple' ? 'magenta' : n;
    put(`Ansi ${i} Color`, o[n] ?? o[alt]);
    const bright = 'bright' + n[0].toUpperCase() + n.slice(1);
    const brightAlt = 'bright' + alt[0].toUpperCase() + alt.slice(1);
    put(`Ansi ${i + 8} Color`, o[bright] ?? o[brightAlt]);
  });
  put('Background Color', o.background);
  put('Foreground Color', o.foreground);
  put('Cursor Color', o.cursorColor);
  put('Selection Color', o.selectionBackground);
  return colors;
}

// ---- the import ----

export function themeId(name: string): string {
  const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  const id = ('custom-' + slug).slice(0, 40).replace(/-+$/, '');
  return slug ? id : 'custom-theme';
}

function cleanName(s: string): string {
  // eslint-disable-next-line no-control-regex
  return s.replace(/[\u0000-\u001f\u007f-\u009f]/g, '').trim().slice(0, 60);
}

// One file: its name (for the theme's name when it gives none), its size in
// bytes and its text.
export function importScheme(fileName: string, size: number, text: string): Result {
  if (size > MAX_IMPORT_BYTES) return { error: 'larger than 256 KB' };
  const body = text.replace(/^\uFEFF/, '').trim();
  let colors: Record<string, string>;
  let name: string | undefined;
  let appearance: 'dark' | 'light' | undefined;
  if (body.startsWith('<')) {
    const plist = parsePlist(body);
    if (!plist || typeof plist !== 'object' || Array.isArray(plist)) return { error: 'not an iTerm2 color scheme (.itermcolors)' };
    colors = gather(plist as Record<string, unknown>).colors;
  } else {
    let json: unknown;
    try {
      json = JSON.parse(body);
    } catch {
      return { error: 'neither an .itermcolors file nor JSON' };
    }
    if (!json || typeof json !== 'object' || Array.isArray(json)) return { error: 'the JSON is not an object' };
    const o = json as Record<string, unknown>;
    if (typeof o.name === 'string') name = o.name;
    const isTheme = 'Background Color' in o || Object.keys(o).some((k) => /^Ansi \d+ Color/.test(k)) || o.format === 'quorvel-theme';
    if (isTheme) {
      const t = themeFile(o);
      if ('error' in t) return t;
      colors = t.colors;
      appearance = t.appearance;
    } else if ('background' in o && 'black' in o) {
      colors = windowsTerminal(o);
    } else {
      return {
        error: 'neither a theme ("Background Color", "Ansi 0 Color" … or format "quorvel-theme") nor a Windows Terminal scheme (background, black, red …)',
      };
    }
  }
  const missing = REQUIRED_COLORS.filter((k) => !(k in colors));
  if (missing.length) return { error: `missing ${missing.join(', ')}` };
  const fromFile = fileName.replace(/^.*[\\/]/, '').replace(/\.[^.]*$/, '');
  const themeName = cleanName(name ?? '') || cleanName(fromFile) || 'Imported';
  const theme: Theme = { id: themeId(themeName), name: themeName, colors };
  if (appearance) theme.appearance = appearance;
  return { theme };
}

// Good themes replace a custom theme of the same id or are added; only the
// last 16 are kept.
export function addThemes(existing: Theme[], imported: Theme[]): Theme[] {
  let out = [...existing];
  for (const t of imported) {
    out = out.filter((x) => x.id !== t.id);
    out.push(t);
  }
  return out.slice(-MAX_CUSTOM_THEMES);
}
