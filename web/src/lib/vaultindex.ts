// The vault page's index of its scope: folders, notes and other files as the
// share lists them (hidden paths left out), and for every note whose text the
// page holds its title, tags, aliases and links. The share's snapshot and
// change stream keep it in step; texts come with the snapshot or one by one.

import { propertyTags, splitFrontMatter } from '../markdown/dialect';
import type { VaultEntry } from '../wire/vault';
import { extractLinks, resolveLink, type LinkWorld, type NoteLink } from './vaultlinks';
import { baseName, byteOrder, folderOf, hiddenPath, isNote, noteTitle } from './vaultpaths';
import { WordIndex } from './vaultwords';

// An entry as the share gives it (snapshot, stat, change stream), or as the
// page makes one for a note it just made or moved: the index never reads a
// creation time, which the page does not know.
export type Entry = Omit<VaultEntry, 'ctime'>;

export interface NoteRecord {
  path: string;
  title: string;
  folder: string;
  mtime: number; // ms, as the share last listed it
  size: number;
  tags: string[];
  aliases: string[];
  links: NoteLink[];
  read: boolean; // the page holds its text and the fields above come from it
}

// ---- one note's text ----

// "#" at the start or after white space, then letters, digits, "_", "/" or
// "-", not digits alone.
const TAG = /(^|\s)#([\p{L}\p{N}_/-]*[\p{L}_/-][\p{L}\p{N}_/-]*)/gu;

function bodyTags(body: string, out: string[]): void {
  let fence = '';
  for (const line of body.split('\n')) {
    const f = /^\s*(`{3,}|~{3,})/.exec(line);
    if (fence) {
      if (f && f[1][0] === fence[0] && f[1].length >= fence.length) fence = '';
      continue;
    }
    if (f) {
      fence = f[1];
      continue;
    }
    if (!line.includes('#')) continue;
    // code spans hold no tags
    const text = line.includes('`') ? line.replace(/(`+)[^`]*?\1/g, ' ') : line;
    for (const m of text.matchAll(TAG)) {
      const t = m[2].replace(/^#+/, '');
      if (t && !out.includes(t)) out.push(t);
    }
  }
}

export interface NoteFacts {
  tags: string[];
  aliases: string[];
  links: NoteLink[];
}

// Tags (the front matter's first, then the text's, each once, case kept),
// aliases (the "aliases" and "alias" properties) and links of a note's text.
export function noteFacts(text: string): NoteFacts {
  const { properties, body } = splitFrontMatter(text);
  const tags: string[] = [];
  for (const t of propertyTags(properties)) {
    const tag = t.replace(/^#+/, '');
    if (tag && !tags.includes(tag)) tags.push(tag);
  }
  bodyTags(body, tags);
  const aliases: string[] = [];
  for (const p of properties) {
    if (p.key !== 'aliases' && p.key !== 'alias') continue;
    for (const v of Array.isArray(p.value) ? p.value : [p.value]) aliases.push(v);
  }
  return { tags, aliases, links: extractLinks(text) };
}

// ---- the index ----

function insertSorted(list: string[], path: string): void {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (byteOrder(list[mid], path) < 0) lo = mid + 1;
    else hi = mid;
  }
  if (list[lo] !== path) list.splice(lo, 0, path);
}

function removeSorted(list: string[], path: string): void {
  const i = list.indexOf(path);
  if (i >= 0) list.splice(i, 1);
}

export class VaultIndex implements LinkWorld {
  showBriefs = false;
  // bumped by every change of what the index holds
  revision = 0;
  // bumped when a path comes or goes (the tree's shape)
  layout = 0;
  readonly notes = new Map<string, NoteRecord>();
  private noteOrder: string[] = [];
  private ordered = true;
  others: string[] = [];
  private readonly otherSet = new Set<string>();
  folders: string[] = [];
  private readonly texts = new Map<string, string>();
  // notes whose text came with the snapshot but whose tags and links are not
  // worked out yet (`digest` does it after the first paint)
  private readonly undigested = new Set<string>();
  private readonly lowered = new Map<string, string>();
  // the words of the texts whose facts are worked out (search looks there)
  words = new WordIndex();
  private names: Map<string, string[]> | null = null;
  private aliasTable: Map<string, string[]> | null = null;
  // what a target names from a folder, until paths or aliases change
  private readonly resolved = new Map<string, string | null>();

  // The whole scope afresh from a snapshot's entries.
  load(entries: readonly Entry[], showBriefs: boolean): void {
    this.showBriefs = showBriefs;
    this.notes.clear();
    this.texts.clear();
    this.lowered.clear();
    this.words = new WordIndex();
    this.undigested.clear();
    this.others = [];
    this.otherSet.clear();
    this.folders = [];
    for (const e of entries) this.put(e);
    // the share lists a snapshot in byte order: kept when it is
    const order = [...this.notes.keys()];
    this.noteOrder = order;
    this.ordered = order.every((p, i) => i === 0 || byteOrder(order[i - 1], p) < 0);
    this.others.sort(byteOrder);
    this.folders.sort(byteOrder);
    this.touched();
  }

  private put(e: Entry): void {
    if (hiddenPath(e.path, this.showBriefs)) return;
    if (e.folder) {
      this.folders.push(e.path);
    } else if (isNote(e.path)) {
      const had = this.notes.get(e.path);
      const text = typeof e.text === 'string' ? e.text : undefined;
      this.notes.set(e.path, {
        path: e.path,
        title: noteTitle(e.path),
        folder: folderOf(e.path),
        mtime: e.mtime,
        size: e.size,
        tags: had?.tags ?? [],
        aliases: had?.aliases ?? [],
        links: had?.links ?? [],
        read: text !== undefined || (had?.read ?? false),
      });
      if (!had) this.ordered = false;
      if (text !== undefined) {
        this.texts.set(e.path, text);
        this.lowered.delete(e.path);
        this.words.remove(e.path);
        this.undigested.add(e.path);
      }
    } else if (!this.otherSet.has(e.path)) {
      this.others.push(e.path);
      this.otherSet.add(e.path);
    }
  }

  private touched(): void {
    this.revision++;
    this.layout++;
    this.names = null;
    this.aliasesChanged();
  }

  private aliasesChanged(): void {
    this.aliasTable = null;
    this.resolved.clear();
  }

  // What a link's target names from the note `from` (see resolveLink),
  // remembered by the folder of `from` while paths and aliases stay.
  resolve(target: string, from: string): string | null {
    if (!target.trim()) return resolveLink(this, target, from);
    const key = `${folderOf(from)}\n${target}`;
    let r = this.resolved.get(key);
    if (r === undefined) {
      r = resolveLink(this, target, from);
      this.resolved.set(key, r);
    }
    return r;
  }

  // A file or folder created or changed; answers whether it is one the page
  // shows (hidden ones are passed over).
  upsert(e: Entry): boolean {
    if (hiddenPath(e.path, this.showBriefs)) return false;
    const known = this.notes.has(e.path) || this.otherSet.has(e.path) || this.folders.includes(e.path);
    if (e.folder) {
      insertSorted(this.folders, e.path);
    } else if (isNote(e.path)) {
      this.put(e);
    } else {
      insertSorted(this.others, e.path);
      this.otherSet.add(e.path);
    }
    this.touched();
    if (known) this.layout--; // the same paths: the tree keeps its shape
    return true;
  }

  remove(path: string): boolean {
    let had = false;
    if (this.notes.delete(path)) {
      had = true;
      this.ordered = false;
      this.texts.delete(path);
      this.lowered.delete(path);
      this.words.remove(path);
      this.undigested.delete(path);
    }
    const before = this.others.length + this.folders.length;
    if (this.otherSet.delete(path)) removeSorted(this.others, path);
    removeSorted(this.folders, path);
    had ||= before !== this.others.length + this.folders.length;
    if (had) this.touched();
    return had;
  }

  // A note's text, as read: its record follows it, at once or (`later`)
  // when `digest` or `facts` next runs.
  setText(path: string, text: string, later = false): void {
    const n = this.notes.get(path);
    if (!n) return;
    if (later) {
      this.texts.set(path, text);
      this.lowered.delete(path);
      this.words.remove(path);
      n.read = true;
      this.undigested.add(path);
      this.revision++;
      return;
    }
    this.texts.set(path, text);
    this.lowered.delete(path);
    this.words.set(path, text.toLowerCase());
    const waited = this.undigested.delete(path);
    const facts = noteFacts(text);
    const same = n.read && !waited && JSON.stringify([n.tags, n.aliases, n.links]) === JSON.stringify([facts.tags, facts.aliases, facts.links]);
    const aliases = JSON.stringify(n.aliases) !== JSON.stringify(facts.aliases);
    Object.assign(n, facts, { read: true });
    if (aliases) this.aliasesChanged();
    // the same tags and links: what is worked out from them still holds
    if (!same) this.revision++;
  }

  // Works out the tags, aliases and links of the texts that came with the
  // snapshot, for at most `ms`; true once none is left.
  digest(ms = Infinity): boolean {
    if (!this.undigested.size) return true;
    const end = performance.now() + ms;
    for (const path of this.undigested) {
      this.undigested.delete(path);
      const n = this.notes.get(path);
      const text = this.texts.get(path);
      if (n && text !== undefined) {
        Object.assign(n, noteFacts(text));
        this.words.set(path, text.toLowerCase());
      }
      if (performance.now() >= end) break;
    }
    this.aliasesChanged();
    this.revision++;
    return this.undigested.size === 0;
  }

  // One note's facts, worked out now if they were waiting.
  facts(path: string): NoteRecord | undefined {
    const n = this.notes.get(path);
    if (n && this.undigested.delete(path)) {
      const text = this.texts.get(path);
      if (text !== undefined) {
        Object.assign(n, noteFacts(text));
        this.words.set(path, text.toLowerCase());
      }
      this.aliasesChanged();
      this.revision++;
    }
    return n;
  }

  get digested(): boolean {
    return this.undigested.size === 0;
  }

  text(path: string): string | undefined {
    return this.texts.get(path);
  }

  // The lower-cased text, kept until the text changes (search reads it on
  // every keystroke).
  lowerText(path: string): string | undefined {
    let l = this.lowered.get(path);
    if (l === undefined) {
      const t = this.texts.get(path);
      if (t === undefined) return undefined;
      l = t.toLowerCase();
      this.lowered.set(path, l);
    }
    return l;
  }

  // Note paths in byte order.
  notePaths(): readonly string[] {
    if (!this.ordered) {
      this.noteOrder = [...this.notes.keys()].sort(byteOrder);
      this.ordered = true;
    }
    return this.noteOrder;
  }

  // Notes in path order (their tags and links may wait for `digest`).
  noteList(): NoteRecord[] {
    return this.notePaths().map((p) => this.notes.get(p)!);
  }

  unread(): string[] {
    return this.notePaths().filter((p) => !this.notes.get(p)!.read);
  }

  hasNote(path: string): boolean {
    return this.notes.has(path);
  }

  hasOther(path: string): boolean {
    return this.otherSet.has(path);
  }

  byName(name: string): readonly string[] {
    if (!this.names) {
      const m = new Map<string, string[]>();
      const add = (p: string) => {
        const k = baseName(p).toLowerCase();
        const l = m.get(k);
        if (l) l.push(p);
        else m.set(k, [p]);
      };
      for (const p of this.notePaths()) add(p);
      for (const p of this.others) add(p);
      this.names = m;
    }
    return this.names.get(name) ?? [];
  }

  // (aliases of texts not yet digested are not known yet)
  byAlias(alias: string): readonly string[] {
    if (!this.aliasTable) {
      const m = new Map<string, string[]>();
      for (const p of this.notePaths()) {
        for (const a of this.notes.get(p)!.aliases) {
          const k = a.toLowerCase();
          const l = m.get(k);
          if (!l) m.set(k, [p]);
          else if (!l.includes(p)) l.push(p);
        }
      }
      this.aliasTable = m;
    }
    return this.aliasTable.get(alias) ?? [];
  }

  // Every tag and every prefix of a nested tag ("a", "a/b" for a/b), in byte
  // order, with the notes that carry it.
  tagIndex(): [string, string[]][] {
    this.digest();
    const m = new Map<string, string[]>();
    for (const p of this.notePaths()) {
      for (const tag of this.notes.get(p)!.tags) {
        const parts = tag.split('/');
        for (let k = 1; k <= parts.length; k++) {
          const key = parts.slice(0, k).join('/');
          const l = m.get(key);
          if (!l) m.set(key, [p]);
          else if (l[l.length - 1] !== p) l.push(p);
        }
      }
    }
    return [...m.entries()].sort((a, b) => byteOrder(a[0], b[0]));
  }
}
