// What the changes views show: a worker's diff and the merge and ask texts of
// its dialog, and the checkout's branch line, files and notes.

import type { Loose } from '../common/loose';
import type { DiffFile as WireDiffFile, DiffLine as WireDiffLine, GitDiff as WireGitDiff, GitRefusal as WireGitRefusal, GitStatus as WireGitStatus } from '../wire/git';
import type { Asked, FanMember as WireFanMember, Merge, PickAnswer as WirePickAnswer } from '../wire/orch';
import { plural } from './words';

// ---- worker changes ----

export const DIFF_LINES = 20000;

export type DiffClass = 'file' | 'hunk' | 'add' | 'del' | 'ctx';

export function diffClass(line: string): DiffClass {
  if (line.startsWith('diff --git') || line.startsWith('index ') || line.startsWith('+++') || line.startsWith('---')) return 'file';
  if (line.startsWith('@@')) return 'hunk';
  if (line.startsWith('+')) return 'add';
  if (line.startsWith('-')) return 'del';
  return 'ctx';
}

// The first `limit` lines of a diff and whether there were more.
export function diffLines(text: string, limit = DIFF_LINES): { lines: string[]; cut: boolean } {
  if (!text) return { lines: [], cut: false };
  const all = text.split('\n');
  if (all[all.length - 1] === '') all.pop();
  return all.length > limit ? { lines: all.slice(0, limit), cut: true } : { lines: all, cut: false };
}

export type FanMember = Loose<WireFanMember>;

export function memberLines(m: FanMember): { name: string; who: string; stat: string } {
  return {
    name: m.name || m.id || '',
    who: `${m.agent || 'agent'} · ${m.id ?? ''}`,
    stat: (m.stat?.trim() || 'no changes') + (m.dirty ? ' · not committed' : ''),
  };
}

export type PickAnswer = Loose<WirePickAnswer>;

export function pickMessage(ok: boolean, status: number, data: PickAnswer | null, fan: boolean): { ok: boolean; text: string } {
  if (!ok) return { ok: false, text: (typeof data?.error === 'string' && data.error) || `Not merged (${status}).` };
  // The merge comes as the merge gave it; each of its fields is checked as it is read.
  const m = data?.result?.merge as Loose<Merge> | null | undefined;
  const commits = typeof m?.commits === 'number' ? m.commits : 0;
  let text = `Merged into ${m?.into || 'the checkout'} (${plural(commits, 'commit')}).`;
  const closed = Array.isArray(data?.result?.closed) ? data!.result!.closed!.length : 0;
  if (fan && closed > 0) text += ` The other ${closed} closed and their worktrees removed.`;
  return { ok: true, text };
}

export function readerWhat(agent: string | undefined): string {
  if (!agent || agent === 'claude') return 'Claude Code, in plan mode: it reads and does not write';
  if (agent === 'codex') return 'Codex, in a read-only sandbox';
  return `${agent}, run as it is: qv knows no read-only mode for it, so it can change the worktree`;
}

export function askHint(agent: string | undefined, reader: string | undefined): string {
  if (reader) return `An agent is already reading this worktree (${reader}). A question goes into that window; no new one opens.`;
  return `Opens ${readerWhat(agent)}. It runs in a window of its own in this worktree, and nothing is typed into the worker.`;
}

export type AskAnswer = Loose<Asked>;

export interface Reply<T> {
  ok: boolean;
  status: number;
  data: T | null;
}

// How an ask reaches the share, kept apart so a fake clock can drive it.
export interface AskIO {
  post(): Promise<Reply<AskAnswer>>;
  poll(pane: string): Promise<Reply<AskAnswer>>;
  now(): number;
  wait(ms: number): Promise<void>;
  // false once the dialog is closed: the poll stops
  open(): boolean;
  // false while the page is hidden: no request goes out meanwhile
  visible(): boolean;
  progress(text: string): void;
}

export const ASK_EVERY_MS = 500;
export const ASK_FOR_MS = 95000;

export type AskOutcome = { kind: 'asked'; answer: AskAnswer } | { kind: 'failed'; message: string } | { kind: 'stopped' };

const errText = (d: AskAnswer | null) => (typeof d?.error === 'string' ? d.error : '');

export async function ask(io: AskIO): Promise<AskOutcome> {
  const r = await io.post();
  const a = r.data;
  if (!r.ok || !a || typeof a.pane !== 'string' || !a.pane) {
    const e = errText(a);
    if (r.status === 404 && !e.startsWith('no worktree')) return { kind: 'failed', message: 'This qv does not ask yet: qv upgrade on that machine.' };
    return { kind: 'failed', message: e || `qv answered ${r.status}` };
  }
  let stage = a.stage ?? '';
  let error = errText(a);
  if (stage === 'deliver') {
    io.progress(a.reused ? 'Typing it into the window already reading this worktree…' : `Opening ${a.agent || 'an agent'} in a window of its own, then typing the question…`);
    const end = io.now() + ASK_FOR_MS;
    while (stage === 'deliver' && io.now() < end) {
      await io.wait(ASK_EVERY_MS);
      if (!io.open()) return { kind: 'stopped' };
      if (!io.visible()) continue;
      const p = await io.poll(a.pane);
      if (!io.open()) return { kind: 'stopped' };
      if (p.ok && p.data) {
        stage = p.data.stage ?? stage;
        error = errText(p.data) || error;
      }
    }
  }
  if (stage === 'asked') return { kind: 'asked', answer: a };
  return { kind: 'failed', message: error || (stage === 'deliver' ? 'qv did not say the question was typed.' : 'The question was not typed.') };
}

export function askedText(a: AskAnswer, goingToReader: boolean): string {
  const where = `${a.session ?? ''} › window ${a.window ?? ''}`;
  if (goingToReader) return a.reused ? `This is the window reading this worktree: ${where}.` : `Its reader had closed, so a new one was opened: ${where}.`;
  return a.reused
    ? `Typed into the window already reading this worktree: ${where}. No new window was opened.`
    : `Asked ${a.agent || 'an agent'} in a new window, ${where}. The worker was not interrupted.`;
}

// ---- checkout changes ----

export type GitStatus = Loose<WireGitStatus>;

export type DiffLine = Loose<WireDiffLine>;

export type DiffFile = Loose<WireDiffFile> & Pick<WireDiffFile, 'path'>;

// The share writes every file's path.
export type GitDiff = Loose<Omit<WireGitDiff, 'files'>> & { files?: DiffFile[] };

export function branchLine(s: GitStatus): string {
  let line = s.detached ? `detached at ${(s.head ?? '').slice(0, 7)}` : s.branch || '';
  const ahead = s.ahead ?? 0;
  const behind = s.behind ?? 0;
  if (ahead > 0 || behind > 0) line += ' ·' + (ahead > 0 ? ` ↑${ahead}` : '') + (behind > 0 ? ` ↓${behind}` : '');
  return line;
}

export function fileLetter(f: DiffFile, conflict: boolean): string {
  if (conflict) return '!';
  return { added: 'A', deleted: 'D', renamed: 'R', untracked: 'U' }[f.status ?? ''] ?? 'M';
}

export const HIDDEN_TEXT: Record<string, string> = {
  secret: 'Not shown: may hold secrets',
  binary: 'Binary file',
  large: 'Too large',
};

// A refused reading; the share names the folder only when it lies in no
// checkout.
export type GitRefusal = Loose<WireGitRefusal>;

// The first failure of a reading, in the view's words.
export function readFailure(status: number, data: GitRefusal | null): string {
  if (status === 404 && data && typeof data.cwd === 'string') return data.cwd ? `Not a git checkout: ${data.cwd}` : 'Not a git checkout';
  if (status === 403) return 'This link may not read the checkout.';
  return (typeof data?.error === 'string' && data.error) || `qv answered ${status}`;
}

export type Side = 'staged' | 'unstaged';
export interface Shown {
  side: Side;
  path: string;
}

// The file kept across readings while it is still on its side, else the
// first staged one, else the first unstaged one.
export function keepShown(prev: Shown | null, staged: DiffFile[], unstaged: DiffFile[]): Shown | null {
  if (prev && (prev.side === 'staged' ? staged : unstaged).some((f) => f.path === prev.path)) return prev;
  if (staged.length) return { side: 'staged', path: staged[0].path };
  if (unstaged.length) return { side: 'unstaged', path: unstaged[0].path };
  return null;
}

export interface Note {
  side: Side;
  path: string;
  old?: number;
  new?: number;
  text: string;
}

export const noteKey = (n: { side: Side; path: string; old?: number; new?: number }) => `${n.side}\u0000${n.path}\u0000${n.old ?? ''}\u0000${n.new ?? ''}`;

// Notes sorted by path and line (new number, else old), one a line.
export function notesText(notes: Note[]): string {
  const line = (n: Note) => n.new ?? n.old ?? 0;
  return [...notes]
    .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : line(a) - line(b)))
    .map((n) => `${n.new !== undefined ? `${n.path}:${n.new}` : n.old !== undefined ? `${n.path}:${n.old} (old)` : n.path} — ${n.text}`)
    .join('\n');
}
