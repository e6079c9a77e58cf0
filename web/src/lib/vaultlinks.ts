// Links between the vault's notes: the links a note's text makes (with their
// lines), what a link names among the vault's notes and other files, the
// backlinks of a note, and the rewriting of links when a note moves.

import { parseTarget } from '../markdown/dialect';
import { baseName, byteOrder, folderOf, normalizeNotePath, noteTitle } from './vaultpaths';

export interface NoteLink {
  target: string;
  heading: string;
  alias: string;
  line: number; // 0-based line of the whole file
  embed: boolean;
}

// What resolving needs of the vault: exact lookups and the name and alias
// tables (lower-cased keys).
export interface LinkWorld {
  hasNote(path: string): boolean;
  hasOther(path: string): boolean;
  // notes (in path order), then other files, whose lower-cased last segment is `name`
  byName(name: string): readonly string[];
  // notes (in path order) with an alias that lower-cases to `alias`
  byAlias(alias: string): readonly string[];
}

// The lines of a text as links count them: split at "\n", a "\r" before it
// dropped, no empty line after a final "\n".
export function textLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines.map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
}

function fenceRun(line: string): string {
  const t = line.trimStart();
  let n = 0;
  while (n < t.length && (t[n] === '`' || t[n] === '~')) n++;
  return n >= 3 ? t.slice(0, n) : '';
}

// The links of a whole file, front matter included: [[wikilinks]] and
// ![[embeds]], and Markdown links to ".md" files; none in fenced code or
// inline code.
export function extractLinks(text: string): NoteLink[] {
  const out: NoteLink[] = [];
  let fence = '';
  textLines(text).forEach((line, no) => {
    const run = fenceRun(line);
    if (fence) {
      if (run && run.length >= fence.length && run.startsWith(fence)) fence = '';
      return;
    }
    if (run) {
      fence = run;
      return;
    }
    let code = false;
    let i = 0;
    while (i < line.length) {
      const c = line[i];
      if (c === '`') {
        code = !code;
        i++;
        continue;
      }
      if (code) {
        i++;
        continue;
      }
      if (c === '[' && line[i + 1] === '[') {
        const end = line.indexOf(']]', i + 2);
        if (end < 0) {
          i++;
          continue;
        }
        const inner = line.slice(i + 2, end);
        if (inner && !inner.includes('[')) {
          out.push({ ...parseTarget(inner), line: no, embed: line[i - 1] === '!' });
        }
        i = end + 2;
        continue;
      }
      if (c === ']' && line[i + 1] === '(') {
        const end = line.indexOf(')', i + 2);
        if (end < 0) {
          i++;
          continue;
        }
        const dest = line.slice(i + 2, end).trim();
        if (!dest.includes('://')) {
          const cut = dest.search(/[# ]/);
          const path = cut < 0 ? dest : dest.slice(0, cut);
          if (path.toLowerCase().endsWith('.md')) {
            const hash = dest.indexOf('#');
            out.push({ target: path.replaceAll('%20', ' '), heading: hash < 0 ? '' : dest.slice(hash + 1), alias: '', line: no, embed: false });
          }
        }
        i = end + 1;
        continue;
      }
      i++;
    }
  });
  return out;
}

function utf8Length(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

// The note or other file a link's target names, from the note `from`; null
// when none. Paths first (exactly), then names without regard to case, then
// aliases; ties go to the same folder, then the shorter path, then byte order.
export function resolveLink(world: LinkWorld, target: string, from: string): string | null {
  let t = target.trim();
  if (!t) return world.hasNote(from) ? from : null;
  t = t.replace(/^\/+/, '');
  const candidates = t.toLowerCase().endsWith('.md') ? [t] : [t + '.md', t];
  const exists = (p: string) => world.hasNote(p) || world.hasOther(p);
  if (t.includes('/')) {
    for (const c of candidates) {
      if (exists(c)) return c;
      const rel = normalizeNotePath(`${folderOf(from)}/${c}`);
      if (rel && exists(rel)) return rel;
    }
  }
  const found = new Set<string>();
  for (const c of candidates.map((x) => x.toLowerCase())) {
    for (const p of world.byName(baseName(c))) {
      const l = p.toLowerCase();
      if (l === c || l.endsWith('/' + c)) found.add(p);
    }
  }
  if (!found.size) for (const p of world.byAlias(t.toLowerCase())) found.add(p);
  if (!found.size) return null;
  const here = folderOf(from);
  const key = (p: string) => [folderOf(p) === here ? 0 : 1, utf8Length(p)] as const;
  return [...found].sort((a, b) => {
    const [fa, la] = key(a);
    const [fb, lb] = key(b);
    return fa - fb || la - lb || byteOrder(a, b);
  })[0];
}

export type Resolver = (target: string, from: string) => string | null;

// The links of a note that name `target` (links to the note's own headings
// left out).
export function linksToNote(world: LinkWorld, notePath: string, links: readonly NoteLink[], target: string, resolve: Resolver = (t, f) => resolveLink(world, t, f)): NoteLink[] {
  return links.filter((l) => l.target !== '' && resolve(l.target, notePath) === target);
}

export interface Backlink {
  path: string;
  line: number;
  text: string;
}

// The lines of other notes that link to `path`, by note (path order) and line;
// a line with several links to it counts once.
export function backlinks(
  world: LinkWorld,
  notes: Iterable<{ path: string; links: readonly NoteLink[] }>,
  path: string,
  textOf: (path: string) => string | undefined,
  resolve: Resolver = (t, f) => resolveLink(world, t, f),
): Backlink[] {
  const out: Backlink[] = [];
  for (const n of notes) {
    if (n.path === path) continue;
    const lines: number[] = [];
    for (const l of n.links) {
      if (resolve(l.target, n.path) !== path) continue;
      if (lines[lines.length - 1] !== l.line) lines.push(l.line);
    }
    if (!lines.length) continue;
    const text = textLines(textOf(n.path) ?? '');
    for (const line of lines) out.push({ path: n.path, line, text: (text[line] ?? '').trim() });
  }
  return out;
}

// ---- a note moves ----

// The wikilink target for a note now at `to`: its bare title when no other
// note or file has that title, else its path (without ".md").
export function wikiTarget(to: string, notes: readonly string[], others: readonly string[]): string {
  const titleOf = (p: string) => (p.toLowerCase().endsWith('.md') ? noteTitle(p) : baseName(p));
  const title = titleOf(to).toLowerCase();
  let n = 0;
  for (const p of notes) if (titleOf(p).toLowerCase() === title) n++;
  for (const p of others) if (titleOf(p).toLowerCase() === title) n++;
  if (n === 1) return titleOf(to);
  return to.toLowerCase().endsWith('.md') ? to.slice(0, -3) : to;
}

// The path from the note at `notePath` to `to`, for Markdown links.
export function relativePath(notePath: string, to: string): string {
  const dir = folderOf(notePath).split('/').filter(Boolean);
  const dest = to.split('/');
  let same = 0;
  while (same < dir.length && same < dest.length && dir[same] === dest[same]) same++;
  return [...dir.slice(same).map(() => '..'), ...dest.slice(same)].join('/');
}

// The text of a note (now at `notePath`) with its links to the moved note
// pointing at `to`: wikilinks by `wiki`, Markdown links to ".md" by the path
// from the note. Only the links' own lines change; line ends stay as written.
export function rewriteLinks(text: string, links: readonly NoteLink[], wiki: string, notePath: string, to: string): string {
  const lines = text.split('\n');
  const rel = relativePath(notePath, to).replaceAll(' ', '%20');
  for (const l of links) {
    if (l.line >= lines.length) continue;
    let line = lines[l.line];
    const t = l.target;
    line = line.replaceAll(`[[${t}]]`, `[[${wiki}]]`).replaceAll(`[[${t}#`, `[[${wiki}#`).replaceAll(`[[${t}|`, `[[${wiki}|`);
    if (t.toLowerCase().endsWith('.md')) {
      for (const v of [t, t.replaceAll(' ', '%20')]) {
        line = line.replaceAll(`](${v})`, `](${rel})`).replaceAll(`](${v}#`, `](${rel}#`);
      }
    }
    lines[l.line] = line;
  }
  return lines.join('\n');
}
