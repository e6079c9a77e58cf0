// The documents view's pure parts: the list's records, folder names, the
// checks before a save, the tree and its filter, text search, times, the
// answers of a pane's file read, what a sent copy opens as, and uploads.

import type { Loose } from '../common/loose';
import type { FileRead as WireFileRead, FileRefusal as WireFileRefusal } from '../wire/files';

export interface DocMeta {
  id: string;
  title: string;
  folder?: string;
  session?: string;
  agent?: string;
  createdAt?: number;
  updatedAt?: number;
  size?: number;
  version?: number;
  fileName?: string;
  sha256?: string;
}

export interface DocList {
  docs: DocMeta[];
  // null: the machine keeps no folders, and every folder control is hidden
  folders: string[] | null;
}

export function readList(data: unknown): DocList {
  const d = (data && typeof data === 'object' ? data : {}) as { docs?: unknown; folders?: unknown };
  const docs = Array.isArray(d.docs) ? d.docs.filter((x): x is DocMeta => !!x && typeof x === 'object' && typeof (x as DocMeta).id === 'string' && typeof (x as DocMeta).title === 'string') : [];
  const folders = Array.isArray(d.folders) ? d.folders.filter((x): x is string => typeof x === 'string') : null;
  return { docs, folders };
}

// ---- folder names ----

export const NOT_A_FOLDER = 'not a folder name';

// "\" read as "/", parts trimmed, empty parts dropped; refused when a part is
// "." or "..", over 64 characters or holds a control character, with more
// than 8 parts, or a path over 255 characters.
export function cleanFolder(input: string): { ok: true; path: string } | { ok: false; error: string } {
  const parts = input
    .replace(/\\/g, '/')
    .split('/')
    .map((p) => p.trim())
    .filter(Boolean);
  const bad = parts.some((p) => p === '.' || p === '..' || [...p].length > 64 || /[\u0000-\u001f\u007f-\u009f]/.test(p));
  const path = parts.join('/');
  if (bad || parts.length > 8 || [...path].length > 255) return { ok: false, error: NOT_A_FOLDER };
  return { ok: true, path };
}

// ---- saving ----

export const MAX_TEXT = 1024 * 1024;

export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

// Why a text cannot be saved, before it is sent; null when it may go.
export function textRefusal(text: string): string | null {
  if (text.length === 0) return 'empty';
  if (text.includes('\u0000')) return 'not text';
  if (utf8Bytes(text) > MAX_TEXT) return 'larger than 1 MB';
  return null;
}

export type SaveState = { kind: 'clean' } | { kind: 'dirty' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'conflict'; theirs: DocMeta } | { kind: 'failed'; reason: string };

export function saveStateText(s: SaveState): string {
  switch (s.kind) {
    case 'clean':
      return '';
    case 'dirty':
      return 'edited';
    case 'saving':
      return 'saving…';
    case 'saved':
      return 'saved';
    case 'conflict':
      return `Saved on the computer after you began (version ${s.theirs.version ?? 0}).`;
    case 'failed':
      return `Not saved: ${s.reason}`;
  }
}

export const ifMatch = (version: number) => `"${version}"`;

export function errorText(status: number, data: unknown): string {
  const e = (data as { error?: unknown } | null)?.error;
  return typeof e === 'string' && e ? e : `HTTP ${status}`;
}

// ---- the tree ----

export const docPath = (d: DocMeta) => (d.folder ? `${d.folder}/${d.title}` : d.title);

export function filterDocs(docs: DocMeta[], filter: string): DocMeta[] {
  const f = filter.trim().toLowerCase();
  return f ? docs.filter((d) => docPath(d).toLowerCase().includes(f)) : docs;
}

export interface TreeRow {
  kind: 'folder' | 'doc';
  depth: number;
  path: string; // the folder's path, or the document's folder
  name: string;
  doc?: DocMeta;
  open?: boolean;
}

// Folders (made ones and the documents' own) before documents, by name; a
// shut folder hides what is in it. With a filter every folder on the way is
// open.
export function treeRows(docs: DocMeta[], folders: string[], openFolders: Set<string>, filtering: boolean): TreeRow[] {
  const all = new Set<string>();
  const add = (path: string) => {
    const parts = path.split('/').filter(Boolean);
    for (let i = 1; i <= parts.length; i++) all.add(parts.slice(0, i).join('/'));
  };
  if (!filtering) for (const f of folders) add(f);
  for (const d of docs) if (d.folder) add(d.folder);
  const rows: TreeRow[] = [];
  const walk = (parent: string, depth: number) => {
    const kids = [...all].filter((f) => (parent ? f.startsWith(parent + '/') && !f.slice(parent.length + 1).includes('/') : !f.includes('/'))).sort((a, b) => a.localeCompare(b));
    for (const f of kids) {
      const open = filtering || openFolders.has(f);
      rows.push({ kind: 'folder', depth, path: f, name: f.slice(f.lastIndexOf('/') + 1), open });
      if (open) walk(f, depth + 1);
    }
    for (const d of docs.filter((x) => (x.folder ?? '') === parent).sort((a, b) => a.title.localeCompare(b.title))) rows.push({ kind: 'doc', depth, path: parent, name: d.title, doc: d });
  };
  walk('', 0);
  return rows;
}

export function newest(docs: DocMeta[], n = 8): DocMeta[] {
  return [...docs].sort((a, b) => (b.updatedAt || b.createdAt || 0) - (a.updatedAt || a.createdAt || 0)).slice(0, n);
}

// "HH:MM" today, else "MM-DD HH:MM"; the stamps are Unix seconds or milliseconds.
export function docTime(stamp: number, now: Date): string {
  const d = new Date(stamp < 1e12 ? stamp * 1000 : stamp);
  const p = (n: number) => String(n).padStart(2, '0');
  const hm = `${p(d.getHours())}:${p(d.getMinutes())}`;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? hm : `${p(d.getMonth() + 1)}-${p(d.getDate())} ${hm}`;
}

// ---- search ----

export interface Hit {
  doc: DocMeta;
  line: string;
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Documents with a line holding the text (case ignored) or whose title holds
// it; "#tag" matches the tag as a word, and tags in the front matter.
export function searchDocs(query: string, docs: { meta: DocMeta; text: string }[]): Hit[] {
  const q = query.trim();
  if (!q) return [];
  const tag = /^#[^\s#]+$/.test(q) ? q.slice(1).toLowerCase() : null;
  const out: Hit[] = [];
  for (const { meta, text } of docs) {
    let line: string | undefined;
    if (tag) {
      const word = new RegExp(`(^|[^\\w/-])#${escapeRe(tag)}(?![\\w/-])`, 'i');
      line = text.split('\n').find((l) => word.test(l));
      if (line === undefined && frontTags(text).includes(tag)) line = 'tags: ' + tag;
    } else {
      const lq = q.toLowerCase();
      line = text.split('\n').find((l) => l.toLowerCase().includes(lq));
      if (line === undefined && meta.title.toLowerCase().includes(lq)) line = '';
    }
    if (line !== undefined) out.push({ doc: meta, line: line.trim().slice(0, 160) });
  }
  return out;
}

function frontTags(text: string): string[] {
  const m = /^---\r?\n([\s\S]*?)\r?\n---/.exec(text);
  if (!m) return [];
  const tags: string[] = [];
  let inList = false;
  for (const line of m[1].split(/\r?\n/)) {
    const kv = /^(tags?):\s*(.*)$/i.exec(line);
    if (kv) {
      inList = !kv[2].trim();
      const v = kv[2].replace(/^\[|\]$/g, '');
      for (const t of v.split(/[,\s]+/)) if (t.replace(/^#/, '')) tags.push(t.replace(/^#/, '').replace(/^["']|["']$/g, '').toLowerCase());
      continue;
    }
    const item = inList ? /^\s*-\s*(.+)$/.exec(line) : null;
    if (item) tags.push(item[1].trim().replace(/^#/, '').replace(/^["']|["']$/g, '').toLowerCase());
    else inList = false;
  }
  return tags;
}

export function resultCount(n: number): string {
  return n === 0 ? 'none' : n === 1 ? '1 document' : `${n} documents`;
}

// ---- a pane's file ----

export function fileRefusal(status: number, data: unknown, folder: string): string {
  const reason = (data as { reason?: unknown } | null)?.reason;
  if (status === 403) return reason === 'secret' ? 'May hold a secret: not opened.' : 'Outside this pane\'s folder. `qv doc <path>` keeps it as a document.';
  if (status === 404) return `No such file in ${folder}.`;
  if (status === 413) return 'Larger than 1 MB: not opened.';
  return `Not opened (${status}).`;
}

// What a read's refusal adds: the pane's folder.
export type FileRefused = Loose<WireFileRefusal>;

export type FileRead = Loose<WireFileRead>;

// Pictures that cannot run script are shown; an SVG only as a picture from a blob.
const RASTER = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/bmp', 'image/avif', 'image/x-icon', 'image/vnd.microsoft.icon']);

export type Preview = { kind: 'image'; mime: string } | { kind: 'markdown' } | { kind: 'text' } | { kind: 'none' };

export function previewOf(f: FileRead): Preview {
  if (f.kind === 'image' && typeof f.data === 'string') {
    const mime = (f.mime ?? '').toLowerCase();
    if (RASTER.has(mime) || mime === 'image/svg+xml') return { kind: 'image', mime };
    return { kind: 'none' };
  }
  if (f.kind === 'text' && typeof f.content === 'string') return /\.(md|markdown)$/i.test(f.name ?? '') ? { kind: 'markdown' } : { kind: 'text' };
  return { kind: 'none' };
}

// A whole .md or .txt file may be kept as a document.
export function keepable(f: FileRead): boolean {
  return f.kind === 'text' && !f.truncated && /\.(md|markdown|txt|text)$/i.test(f.name ?? '');
}

// ---- sent copies ----

export type SentOpen = { kind: 'doc'; id: string } | { kind: 'copy'; note: string } | { kind: 'none'; note: string };

// What a document a worker sent opens as: the document itself while it is
// there and unchanged, else the copy the run kept.
export function sentOpen(sent: { id?: string; sha256?: string; copy?: boolean }, current: DocMeta | null): SentOpen {
  if (current && sent.sha256 && current.sha256 === sent.sha256) return { kind: 'doc', id: current.id };
  if (!sent.copy) return { kind: 'none', note: 'That document is gone, and qv kept no copy of it.' };
  return { kind: 'copy', note: current ? 'The copy qv kept: the document changed since it was sent. Read only.' : 'The copy qv kept of what was sent. Read only.' };
}

export const COPY_GONE = 'qv no longer has that copy.';

// ---- uploads ----

export function uploadRefusal(file: { name: string; type: string; size: number }): string | null {
  const okName = /\.(md|markdown|txt|text)$/i.test(file.name);
  if (!okName && !file.type.toLowerCase().startsWith('text/')) return `${file.name}: not a .md or .txt file`;
  if (file.size > MAX_TEXT) return `${file.name}: larger than 1 MB`;
  return null;
}

// ---- the guide ----

export const AGENT_INSTRUCTIONS = [
  'When you write something meant for me to read (a plan, a summary, notes, a report), save it as a Markdown .md file and run',
  '`qv doc <file> --title "<title>" --folder "<folder>"` so that it reaches my phone.',
  'Link documents to each other with [[Title]].',
  'Do not use it for code changes or logs.',
].join('\n');

// ---- modes ----

export type Mode = 'reading' | 'live' | 'source';
export const MODE_KEY = 'quorvel.docModes';
export const OPEN_FOLDERS_KEY = 'quorvel.docFolders';
export const SELECTED_FOLDER_KEY = 'quorvel.docFolder';

export function readModes(raw: string | null): Record<string, Mode> {
  try {
    const v = JSON.parse(raw ?? '{}');
    const out: Record<string, Mode> = {};
    if (v && typeof v === 'object') for (const [k, m] of Object.entries(v)) if (m === 'reading' || m === 'live' || m === 'source') out[k] = m;
    return out;
  } catch {
    return {};
  }
}

// The blocks of a Markdown text for live editing: runs of lines split at
// blank lines, a fenced code block kept whole.
export function splitBlocks(text: string): string[] {
  const lines = text.split('\n');
  const blocks: string[] = [];
  let cur: string[] = [];
  let fence = false;
  for (const l of lines) {
    if (/^\s*(```|~~~)/.test(l)) fence = !fence;
    if (!fence && l.trim() === '' && cur.length) {
      blocks.push(cur.join('\n'));
      cur = [];
      continue;
    }
    if (!fence && l.trim() === '' && !cur.length) continue;
    cur.push(l);
  }
  if (cur.length) blocks.push(cur.join('\n'));
  return blocks;
}
