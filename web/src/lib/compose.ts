// Compose: the draft kept per window, its size line, inserting text within
// the draft's limit, and the text that is typed into the pane.

import { plural } from './words';

export const DRAFT_LIMIT = 65536;
export const DRAFT_SAVE_MS = 600;
export const CUT_TEXT = 'The draft holds 64 KB; the rest was left out.';

export const draftKey = (session: string, window: number) => `quorvel.draft:${session}:${window}`;

// At most `limit` UTF-16 units, never ending inside a surrogate pair.
export function clip(text: string, limit = DRAFT_LIMIT): string {
  if (text.length <= limit) return text;
  let end = Math.max(0, limit);
  const c = text.charCodeAt(end - 1);
  if (end > 0 && c >= 0xd800 && c <= 0xdbff) end--;
  return text.slice(0, end);
}

export function sizeText(text: string): string {
  const kept = text.replace(/\s+$/, '');
  if (!kept.trim()) return '';
  return `${plural(kept.split('\n').length, 'line')} · ${plural([...text].length, 'character')}`;
}

// The field's height in lines, following its text.
export function fieldRows(text: string, touch: boolean): number {
  const [lo, hi] = touch ? [4, 12] : [10, 24];
  return Math.min(hi, Math.max(lo, text.split('\n').length));
}

// Puts `insert` over [start, end) of the draft, cut to keep the draft within
// the limit; the caret after it and whether anything was left out.
export function insertText(draft: string, start: number, end: number, insert: string, limit = DRAFT_LIMIT): { text: string; caret: number; cut: boolean } {
  const before = draft.slice(0, start);
  const after = draft.slice(end);
  const room = Math.max(0, limit - before.length - after.length);
  const kept = clip(insert, room);
  return { text: before + kept + after, caret: before.length + kept.length, cut: kept.length < insert.length };
}

// Notes (or other text) appended to a draft after a line break.
export function appendText(draft: string, text: string): { text: string; cut: boolean } {
  const joined = draft && !draft.endsWith('\n') ? draft + '\n' : draft;
  const r = insertText(joined, joined.length, joined.length, text);
  return { text: r.text, cut: r.cut };
}

// The trimmed text followed by the uploaded files' paths, one a line.
export function outgoing(text: string, paths: string[]): string {
  return [text.trim(), ...paths].filter((s) => s !== '').join('\n');
}

export type SendMode = 'send' | 'type';

export function canSend(mode: SendMode, text: string, files: number, uploading: boolean): boolean {
  if (uploading) return false;
  if (files > 0) return true;
  return mode === 'send' ? text.trim() !== '' : text !== '';
}

const PICTURE_EXT: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp', 'image/heic': 'heic' };

// The name of a pasted picture that has no real name of its own.
export function pastedName(at: Date, type: string): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `pasted-${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}.${PICTURE_EXT[type] ?? 'png'}`;
}

export interface DocEntry {
  id?: string;
  title?: string;
  session?: string;
  createdAt?: string | number;
  updatedAt?: string | number;
}

// GET /api/docs's list, and a document's text (GET /api/docs/<id>).
export interface DocEntries {
  docs?: DocEntry[];
}
export interface DocContent {
  content?: unknown;
}

const when = (v: unknown) => (typeof v === 'number' ? v : typeof v === 'string' ? Date.parse(v) || 0 : 0);

// Newest first by the later of updated and created, filtered by title or session.
export function pickDocs(list: DocEntry[], filter: string): DocEntry[] {
  const q = filter.trim().toLowerCase();
  return list
    .filter((d) => d && typeof d.id === 'string')
    .filter((d) => !q || (d.title ?? '').toLowerCase().includes(q) || (d.session ?? '').toLowerCase().includes(q))
    .sort((a, b) => Math.max(when(b.updatedAt), when(b.createdAt)) - Math.max(when(a.updatedAt), when(a.createdAt)));
}

// A text file's text, or null when it is not UTF-8.
export function utf8Text(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes).replace(/^\uFEFF/, '');
  } catch {
    return null;
  }
}
