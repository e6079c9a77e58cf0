// Search over the vault page's notes, and the quick-open switcher's ranking.

import { textLines } from './vaultlinks';
import { WordIndex } from './vaultwords';

export type Term = { kind: 'tag'; value: string } | { kind: 'path'; value: string } | { kind: 'plain'; value: string };

// The query's terms: split at white space, lower-cased; "tag:x" and "#x" ask
// for a tag (or one below it), "path:x" for a path holding x, anything else
// for a path or a text holding it. The text terms, which pick lines, are the
// plain ones without a colon.
export function queryTerms(query: string): { terms: Term[]; text: string[] } {
  const terms: Term[] = [];
  for (const piece of query.split(/\s+/u)) {
    if (!piece) continue;
    const t = piece.toLowerCase();
    if (t.length >= 4 && t.startsWith('tag:')) terms.push({ kind: 'tag', value: t.slice(4) });
    else if (t.startsWith('#')) terms.push({ kind: 'tag', value: t.slice(1) });
    else if (t.length >= 5 && t.startsWith('path:')) terms.push({ kind: 'path', value: t.slice(5) });
    else terms.push({ kind: 'plain', value: t });
  }
  const text = terms.filter((t) => t.kind === 'plain' && !t.value.includes(':')).map((t) => t.value);
  return { terms, text };
}

export interface SearchHit {
  path: string;
  line: number; // 0 for a note that matched as a whole
  snippet: string; // empty for a note that matched as a whole
}

export interface Searchable {
  path: string;
  tags: readonly string[];
}

function snippet(line: string): string {
  const t = line.trim();
  const chars = Array.from(t);
  return chars.length <= 160 ? t : chars.slice(0, 160).join('');
}

// The rows a search shows at most.
export const SEARCH_ROWS = 300;

// Notes that hold every term, and in each the lines that hold any text term;
// a note whose match lies only in its path or tags gives one hit of its own.
// Notes whose text holds the text terms as typed (one space between them)
// come first, then those whose text holds one of them, then those that only
// name them, each in path order. With `words`, a term of word characters is
// looked up there for the notes it indexed; past `lineLimit` hits a note
// gives one hit of its own, its lines unread, and past `lineLimit` notes of
// the first rank the phrase is not looked for.
export function searchNotes(
  notes: Iterable<Searchable>,
  query: string,
  lowerText: (path: string) => string | undefined,
  text: (path: string) => string | undefined,
  words?: WordIndex,
  lineLimit = Infinity,
): SearchHit[] {
  const { terms, text: textTerms } = queryTerms(query);
  if (!terms.length) return [];
  const held = new Map<string, Set<string>>();
  if (words)
    for (const t of terms)
      if (t.kind === 'plain' && !held.has(t.value) && WordIndex.answers(t.value)) held.set(t.value, words.holding(t.value));
  const phrase = textTerms.join(' ');
  const ranks: Searchable[][] = [[], [], []];
  for (const n of notes) {
    const path = n.path.toLowerCase();
    let body: string | undefined;
    const bodyOf = () => (body ??= lowerText(n.path) ?? '');
    const indexed = words?.has(n.path) ?? false;
    const inText = (t: string) => {
      const h = indexed ? held.get(t) : undefined;
      return h ? h.has(n.path) : bodyOf().includes(t);
    };
    const holds = terms.every((t) => {
      if (t.kind === 'tag') return n.tags.some((g) => {
        const l = g.toLowerCase();
        return l === t.value || l.startsWith(t.value + '/');
      });
      if (t.kind === 'path') return path.includes(t.value);
      return path.includes(t.value) || inText(t.value);
    });
    if (!holds) continue;
    // (once the first rank fills what is shown, the rest of it is not read
    // for the phrase: it follows what is shown either way)
    const every = textTerms.length > 0 && textTerms.every(inText);
    if (every && (textTerms.length === 1 || (ranks[0].length < lineLimit && bodyOf().includes(phrase)))) ranks[0].push(n);
    else if (every || textTerms.some(inText)) ranks[1].push(n);
    else ranks[2].push(n);
  }
  const hits: SearchHit[] = [];
  for (const [rank, list] of ranks.entries()) {
    for (const n of list) {
      let found = false;
      if (rank < 2 && hits.length < lineLimit) {
        textLines(text(n.path) ?? '').forEach((line, i) => {
          const l = line.toLowerCase();
          if (!textTerms.some((w) => l.includes(w))) return;
          hits.push({ path: n.path, line: i, snippet: snippet(line) });
          found = true;
        });
      }
      if (!found) hits.push({ path: n.path, line: 0, snippet: '' });
    }
  }
  return hits;
}

// ---- quick open ----

function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

// A forgiving match: the query as a substring scores where it starts (in
// bytes); as a scattered subsequence 100 and the characters passed over;
// null when the text holds it neither way.
export function fuzzyMatch(text: string, query: string): number | null {
  const t = text.toLowerCase();
  const q = query.toLowerCase();
  if (!q) return 0;
  const at = t.indexOf(q);
  if (at >= 0) return utf8Length(t.slice(0, at));
  const tc = Array.from(t);
  let i = 0;
  let skipped = 0;
  for (const c of q) {
    while (i < tc.length && tc[i] !== c) {
      skipped++;
      i++;
    }
    if (i >= tc.length) return null;
    i++;
  }
  return 100 + skipped;
}

export interface SwitcherEntry {
  path: string;
  title: string;
  folder: string;
  mtime: number;
}

// The notes quick open lists for a query: the 14 newest for an empty one,
// else by score (a title match beats a path match), then the shorter path.
export function switcherItems<T extends SwitcherEntry>(entries: readonly T[], query: string, limit = 14): T[] {
  const q = query.trim();
  const scored: [number, T][] = [];
  for (const e of entries) {
    const title = fuzzyMatch(e.title, q);
    if (title !== null) {
      scored.push([2 * title, e]);
      continue;
    }
    const path = fuzzyMatch(e.path, q);
    if (path !== null) scored.push([2 * path + 1, e]);
  }
  if (!q) {
    // whole seconds, so notes of one second keep their path order
    const sec = (e: T) => Math.floor(e.mtime / 1000);
    scored.sort((a, b) => sec(b[1]) - sec(a[1]));
  } else {
    const len = new Map(scored.map(([, e]) => [e, utf8Length(e.path)]));
    scored.sort((a, b) => a[0] - b[0] || len.get(a[1])! - len.get(b[1])!);
  }
  return scored.slice(0, limit).map(([, e]) => e);
}
