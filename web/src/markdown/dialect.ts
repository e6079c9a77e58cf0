// The documents' Markdown dialect without the browser: the front matter, the
// link targets written [[target#heading|alias]], the preparation that turns
// links, embeds and #tags into ordinary Markdown links to inner addresses, the
// heading slugs, the callout types and the resolving of a target to a document.

export type PropertyValue = string | string[];
export interface Property {
  key: string;
  value: PropertyValue;
}

export interface LinkTarget {
  target: string;
  heading: string;
  alias: string;
}

// The inner addresses the preparation writes and the finishing reads.
export const LINK_PREFIX = '#qv-link=';
export const EMBED_PREFIX = '#qv-embed=';
export const TAG_PREFIX = '#qv-tag=';
export const HEADING_ID_PREFIX = 'doc-h-';

// ---- front matter ----

const FENCE_OPEN = /^---[ \t]*$/;
const FENCE_CLOSE = /^(---|\.\.\.)[ \t]*$/;

function unquote(v: string): string {
  const t = v.trim();
  if (t.length >= 2 && ((t[0] === '"' && t.endsWith('"')) || (t[0] === "'" && t.endsWith("'")))) return t.slice(1, -1).trim();
  return t;
}

// Splits the front matter off the text: the properties and the body.
export function splitFrontMatter(text: string): { properties: Property[]; body: string } {
  const lines = text.split(/\r?\n/);
  if (!lines.length || !FENCE_OPEN.test(lines[0])) return { properties: [], body: text };
  const end = lines.findIndex((l, i) => i > 0 && FENCE_CLOSE.test(l));
  if (end < 0) return { properties: [], body: text };
  const properties: Property[] = [];
  let open: string[] | null = null;
  for (const line of lines.slice(1, end)) {
    const item = line.match(/^\s*-\s+(.*)$/) ?? line.match(/^\s*-$/);
    if (item && open) {
      const v = unquote(item[1] ?? '');
      if (v) open.push(v);
      continue;
    }
    const kv = line.match(/^([^:#\s][^:]*):(.*)$/);
    if (!kv) continue;
    const key = kv[1].trim();
    const raw = kv[2].trim();
    if (raw === '') {
      open = [];
      properties.push({ key, value: open });
      continue;
    }
    open = null;
    const list = raw.match(/^\[(.*)\]$/);
    if (list) {
      properties.push({ key, value: list[1].split(',').map(unquote).filter(Boolean) });
    } else properties.push({ key, value: unquote(raw) });
  }
  return { properties, body: lines.slice(end + 1).join('\n') };
}

// The tags of the "tags" and "tag" properties.
export function propertyTags(properties: Property[]): string[] {
  const out: string[] = [];
  for (const p of properties) {
    if (p.key !== 'tags' && p.key !== 'tag') continue;
    const items = Array.isArray(p.value) ? p.value : p.value.split(/[\s,]+/);
    for (const t of items) {
      const tag = t.trim().replace(/^#/, '');
      if (tag) out.push(tag);
    }
  }
  return out;
}

// ---- link targets ----

export function parseTarget(inner: string): LinkTarget {
  const bar = inner.indexOf('|');
  const left = bar < 0 ? inner : inner.slice(0, bar);
  const alias = bar < 0 ? '' : inner.slice(bar + 1).trim();
  const hash = left.indexOf('#');
  const target = (hash < 0 ? left : left.slice(0, hash)).trim();
  const heading = hash < 0 ? '' : left.slice(hash + 1).trim();
  return { target, heading, alias };
}

export function linkText(t: LinkTarget): string {
  if (t.alias) return t.alias;
  if (t.target && t.heading) return `${t.target} › ${t.heading}`;
  return t.target || t.heading;
}

// "<target> › <heading>", the parts present.
export function linkTitle(t: LinkTarget): string {
  return [t.target, t.heading].filter(Boolean).join(' › ');
}

// ---- preparation ----

const MD_PUNCTUATION = /[\\`*_{}[\]()#+\-.!|<>~=&]/g;

function escapeText(s: string): string {
  return s.replace(MD_PUNCTUATION, (c) => '\\' + c);
}

// Percent-encoding that also covers the characters a link destination must
// not hold bare.
export function encodeInner(s: string): string {
  return encodeURIComponent(s).replace(/[()!'*~]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

// Decodes an inner address's text; null for a bad percent-encoding.
export function decodeInner(s: string): string | null {
  try {
    return decodeURIComponent(s);
  } catch {
    return null;
  }
}

const WIKI = /(!?)\[\[([^[\]\n]*)\]\]/g;
// "#" at the start or after white space, then letters, digits, "_", "/" or "-"
// with at least one that is not a digit.
const TAG = /(^|\s)#([\p{L}\p{N}_/-]*[\p{L}_/-][\p{L}\p{N}_/-]*)/gu;

function prepareText(s: string, tags: string[]): string {
  const links = s.replace(WIKI, (_m, bang: string, inner: string) => {
    const t = parseTarget(inner);
    const prefix = bang ? EMBED_PREFIX : LINK_PREFIX;
    // an embed is a link too: its address says what it is
    return `[${escapeText(linkText(t))}](${prefix}${encodeInner(inner)})`;
  });
  // tags outside the links just made (their text and address hold "#" too)
  return links.split(/(!?\[(?:\\.|[^\]\\])*\]\(#qv-[a-z]+=[^)]*\))/).map((part, i) => {
    if (i % 2 === 1) return part;
    return part.replace(TAG, (_m, before: string, tag: string) => {
      tags.push(tag);
      return `${before}[\\#${escapeText(tag)}](${TAG_PREFIX}${encodeInner(tag)})`;
    });
  }).join('');
}

// Splits a line into code spans (kept) and the rest (prepared).
function prepareLine(line: string, tags: string[]): string {
  let out = '';
  let i = 0;
  let text = '';
  while (i < line.length) {
    if (line[i] !== '`') {
      text += line[i++];
      continue;
    }
    let n = 0;
    while (line[i + n] === '`') n++;
    const run = '`'.repeat(n);
    let close = -1;
    for (let j = line.indexOf(run, i + n); j >= 0; j = line.indexOf(run, j + 1)) {
      let m = 0;
      while (line[j + m] === '`') m++;
      if (m === n && line[j - 1] !== '`') {
        close = j;
        break;
      }
      j += m - 1;
    }
    if (close < 0) {
      text += run;
      i += n;
      continue;
    }
    out += prepareText(text, tags) + line.slice(i, close + n);
    text = '';
    i = close + n;
  }
  return out + prepareText(text, tags);
}

// The body with [[links]], ![[embeds]] and #tags made into Markdown links;
// fenced code and code spans stay as written. The tags in order of finding.
export function prepareBody(body: string): { markdown: string; tags: string[] } {
  const tags: string[] = [];
  const out: string[] = [];
  let fence: { ch: string; n: number } | null = null;
  for (const line of body.split('\n')) {
    const f = line.match(/^ {0,3}(`{3,}|~{3,})(.*)$/);
    if (fence) {
      if (f && f[1][0] === fence.ch && f[1].length >= fence.n && f[2].trim() === '') fence = null;
      out.push(line);
      continue;
    }
    if (f && !(f[1][0] === '`' && f[2].includes('`'))) {
      fence = { ch: f[1][0], n: f[1].length };
      out.push(line);
      continue;
    }
    out.push(prepareLine(line, tags));
  }
  return { markdown: out.join('\n'), tags };
}

// ---- parts ----

// A line after a blank one that may continue the block before it: indented
// (a list item's paragraph, indented code), a list item, or a definition.
const CONTINUES = /^(\s|[-*+]\s|\d{1,9}[.)](\s|$)|\[[^\]]*\]:|\|)/;

// The body cut into parts of about `size` characters (the first of about
// `first`), each cut made at a blank line outside fenced code where the next
// line starts a block of its own, so that each part reads as it does in the
// whole. One part at least.
export function documentParts(body: string, size: number, first = size): string[] {
  if (!Number.isFinite(size) || body.length <= Math.min(size, first)) return [body];
  const lines = body.split('\n');
  const parts: string[] = [];
  let start = 0;
  let length = 0;
  let fence: { ch: string; n: number } | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const f = line.match(/^ {0,3}(`{3,}|~{3,})(.*)$/);
    if (fence) {
      if (f && f[1][0] === fence.ch && f[1].length >= fence.n && f[2].trim() === '') fence = null;
    } else if (f && !(f[1][0] === '`' && f[2].includes('`'))) {
      fence = { ch: f[1][0], n: f[1].length };
    } else if (length >= (parts.length ? size : first) && i > start && line.trim() === '' && i + 1 < lines.length) {
      const next = lines[i + 1];
      if (next.trim() !== '' && !CONTINUES.test(next)) {
        parts.push(lines.slice(start, i + 1).join('\n'));
        start = i + 1;
        length = 0;
        continue;
      }
    }
    length += line.length + 1;
  }
  parts.push(lines.slice(start).join('\n'));
  return parts;
}

// ---- finishing helpers ----

export function headingSlug(text: string): string {
  const s = text.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '-').replace(/^-+|-+$/g, '');
  return s || 'h';
}

// Ids for headings in order: a slug met before gets "-1", "-2" …
export class HeadingIds {
  private readonly seen = new Map<string, number>();

  next(text: string): string {
    const slug = headingSlug(text);
    const n = this.seen.get(slug);
    this.seen.set(slug, (n ?? -1) + 1);
    return HEADING_ID_PREFIX + (n === undefined ? slug : `${slug}-${n + 1}`);
  }
}

export type CalloutStyle = 'note' | 'tip' | 'ok' | 'warn' | 'bad' | 'quote';

const CALLOUT_STYLES: [CalloutStyle, string[]][] = [
  ['note', ['note', 'info', 'todo', 'example']],
  ['tip', ['abstract', 'summary', 'tldr', 'tip', 'hint', 'important']],
  ['ok', ['success', 'check', 'done']],
  ['warn', ['question', 'help', 'faq', 'warning', 'caution', 'attention']],
  ['bad', ['failure', 'fail', 'missing', 'danger', 'error', 'bug']],
  ['quote', ['quote', 'cite']],
];

export const CALLOUT_ICONS: Record<CalloutStyle, string> = { note: 'ℹ', tip: '✦', ok: '✓', warn: '!', bad: '✕', quote: '❝' };

export interface CalloutHead {
  type: string;
  style: CalloutStyle;
  title: string;
  fold: '' | '+' | '-';
}

// The first line of a block quote's first paragraph: "[!type]" with an
// optional "+" or "-" and a title; null when it is no callout.
export function calloutHead(firstLine: string): CalloutHead | null {
  const m = firstLine.match(/^\s*\[!([^\]\s]+)\]([+-]?)\s*(.*)$/);
  if (!m) return null;
  const type = m[1].toLowerCase();
  const style = CALLOUT_STYLES.find(([, names]) => names.includes(type))?.[0] ?? 'note';
  const title = m[3].trim() || type.charAt(0).toUpperCase() + type.slice(1);
  return { type, style, title, fold: m[2] as '' | '+' | '-' };
}

const IMAGE = /\.(png|jpe?g|gif|webp|svg|bmp|avif)$/i;

export function isImageTarget(target: string): boolean {
  return IMAGE.test(target.trim());
}

// "==text==" on one line, the text neither empty nor beginning or ending "=".
export const HIGHLIGHT = /==([^=\n](?:[^\n]*?[^=\n])?)==/g;

// ---- resolving ----

export interface DocRef {
  id: string;
  title: string;
  folder?: string;
  file?: string;
  createdAt?: number;
  updatedAt?: number;
}

const lower = (s: string) => s.toLowerCase();
const parts = (folder: string | undefined) => (folder ?? '').split('/').filter(Boolean);
const stem = (file: string | undefined) => (file ?? '').replace(/^.*\//, '').replace(/\.[^.]*$/, '');
const join = (folder: string | undefined, name: string) => [...parts(folder), name].join('/');

function shared(a: string[], b: string[]): number {
  let n = 0;
  while (n < a.length && n < b.length && lower(a[n]) === lower(b[n])) n++;
  return n;
}

// The document a target names, for a link from `from` (null: none).
export function resolveTarget(target: string, from: DocRef | null, docs: DocRef[]): DocRef | null {
  let t = target.trim();
  if (!t) return from;
  t = t.replace(/\.(md|markdown)$/i, '');
  let found: DocRef[];
  if (t.includes('/')) {
    const path = lower(t.replace(/^\/+|\/+$/g, ''));
    const at = (p: string) => docs.filter((d) => lower(join(d.folder, d.title)) === p || (!!d.file && lower(join(d.folder, stem(d.file))) === p));
    found = at(path);
    if (!found.length && from) found = at(lower(join(from.folder, path)));
  } else {
    const name = lower(t);
    found = docs.filter((d) => lower(d.title) === name);
    if (!found.length) found = docs.filter((d) => !!d.file && lower(stem(d.file)) === name);
  }
  if (found.length <= 1) return found[0] ?? null;
  const here = parts(from?.folder);
  const when = (d: DocRef) => Math.max(d.updatedAt ?? 0, d.createdAt ?? 0);
  return [...found].sort(
    (a, b) =>
      shared(parts(b.folder), here) - shared(parts(a.folder), here) ||
      parts(a.folder).length - parts(b.folder).length ||
      when(b) - when(a) ||
      (b.id > a.id ? 1 : b.id < a.id ? -1 : 0),
  )[0];
}

// The part of a text under a heading (matched without regard to case) up to
// the next heading of the same or a higher level; the whole text when no
// heading has that name.
export function sectionOf(body: string, heading: string): string {
  if (!heading) return body;
  const lines = body.split('\n');
  const want = lower(heading.trim());
  let fence = false;
  let start = -1;
  let level = 0;
  for (let i = 0; i < lines.length; i++) {
    if (/^ {0,3}(`{3,}|~{3,})/.test(lines[i])) fence = !fence;
    if (fence) continue;
    const h = lines[i].match(/^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$/);
    if (!h) continue;
    if (start < 0) {
      if (lower(h[2].trim()) === want) {
        start = i;
        level = h[1].length;
      }
    } else if (h[1].length <= level) return lines.slice(start, i).join('\n');
  }
  return start < 0 ? body : lines.slice(start).join('\n');
}
