// Small text work of the vault page: a note's headings (its outline and the
// section under one of them), and the desktop's theme object.

import { linkText, parseTarget } from '../markdown/dialect';

// A heading's words without their inline markup: links as their shown text,
// emphasis, strike, highlight and code marks dropped.
export function plainText(words: string): string {
  return words
    .replace(/!?\[\[([^[\]\n]+)\]\]/g, (_m, inner: string) => linkText(parseTarget(inner)))
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(\*\*|__|~~|==)(?=\S)(.+?)(?<=\S)\1/g, '$2')
    .replace(/\*(?=\S)([^*]+?)(?<=\S)\*/g, '$1')
    .replace(/`+([^`]*)`+/g, '$1')
    .trim();
}

// "## Words ##" → level 2 and the words; null for a line that is no heading
// (more than three spaces before it, no space after the marks, seven marks).
export function headingOf(line: string): { level: number; words: string } | null {
  const m = /^ {0,3}(#{1,6})(?:[ ]+(.*?))?[ \t]*$/.exec(line);
  if (!m) return null;
  const words = (m[2] ?? '').replace(/[ ]*#+$/, '').trim();
  return { level: m[1].length, words };
}

export interface OutlineEntry {
  level: number;
  text: string;
}

function fenceOf(line: string): string {
  const m = /^\s*(`{3,}|~{3,})/.exec(line);
  return m ? m[1] : '';
}

// The headings of a text outside fenced code, in order.
export function outline(text: string): OutlineEntry[] {
  const out: OutlineEntry[] = [];
  let fence = '';
  for (const line of text.split('\n')) {
    const f = fenceOf(line);
    if (fence) {
      if (f && f[0] === fence[0] && f.length >= fence.length && line.trim() === f) fence = '';
      continue;
    }
    if (f) {
      fence = f;
      continue;
    }
    const h = headingOf(line.replace(/\r$/, ''));
    if (h) out.push({ level: h.level, text: plainText(h.words) });
  }
  return out;
}

// The key a heading is looked up by.
export const headingKey = (s: string) => s.trim().toLowerCase();

// The part of a text under the heading `name` (its line included) up to the
// next heading of the same or a higher level; null when no heading has that
// name.
export function headingSection(text: string, name: string): string | null {
  const want = headingKey(name);
  let level = 0;
  const out: string[] = [];
  for (const line of text.split('\n')) {
    const h = headingOf(line.replace(/\r$/, ''));
    if (!level) {
      if (h && headingKey(plainText(h.words)) === want) {
        level = h.level;
        out.push(line);
      }
      continue;
    }
    if (h && h.level <= level) break;
    out.push(line);
  }
  return level ? out.map((l) => l + '\n').join('') : null;
}

// ---- the desktop's theme ----

export interface VaultTheme {
  dark: boolean;
  vars: [string, string][];
}

const VAR = /^--[A-Za-z0-9-]{1,64}$/;
// a custom property's value: no way out of its declaration
const VALUE = /^[^;{}<>\\]{0,200}$/;

// The theme object the desktop hands the page ({dark, vars}); null when it
// is not one. Variables with odd names or values are left out.
export function readTheme(v: unknown): VaultTheme | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as { dark?: unknown; vars?: unknown };
  if (typeof o.dark !== 'boolean') return null;
  const vars: [string, string][] = [];
  if (o.vars && typeof o.vars === 'object' && !Array.isArray(o.vars)) {
    for (const [k, val] of Object.entries(o.vars as Record<string, unknown>)) {
      if (VAR.test(k) && typeof val === 'string' && VALUE.test(val)) vars.push([k, val]);
    }
  }
  return { dark: o.dark, vars };
}

// Dark or light: the desktop's object first, else the page's `theme` value,
// else the system's setting.
export function themeDark(theme: VaultTheme | null, asked: unknown, systemDark: boolean): boolean {
  if (theme) return theme.dark;
  if (asked === 'dark') return true;
  if (asked === 'light') return false;
  return systemDark;
}
