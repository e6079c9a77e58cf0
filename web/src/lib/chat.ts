// The chat view's pure parts: the records of the chat routes, the
// conversation as the stream changes it, the state line, what a send's
// answer means, the outbox, the question's options, and the attachment
// limits and failures.

import type { Loose } from '../common/loose';
import type { AgentPane, AgentsAnswer, Prompt as PanePrompt } from '../wire/agents';
import type { BlockAnswer, ChatSnapshot, Hunk, Message as WireMessage, Block as WireBlock, Refusal, SendAnswer, StopAnswer, Turn } from '../wire/chat';
import type { Upload as WireUpload } from '../wire/version';

export type { BlockAnswer, Hunk, Refusal, StopAnswer };
// A message, block and turn as the view keeps them: what the stream sent,
// once the keys the view cannot do without were seen to be there.
export type Block = Omit<Loose<WireBlock>, 'hunks'> & { type: string; hunks?: Hunk[] };
export type Message = Omit<Loose<WireMessage>, 'blocks'> & { id: string; role: string; blocks: Block[] };
export type ChatTurn = Loose<Turn> & { id: string; state: string };
// What the chat route answers, and the watched pane as /api/agents gives it.
export type Snapshot = Loose<ChatSnapshot>;
export type WatchedChatPane = Loose<AgentPane>;
export type ChatAgentPane = WatchedChatPane;
export type ChatAgents = Loose<AgentsAnswer>;
export type Prompt = Loose<PanePrompt>;








// The conversation as the view keeps it.
export interface Conversation {
  messages: Message[];
  hasMore: boolean;
  before: number;
  sessionId: string;
  agent: string;
  turn: ChatTurn | null;
  loaded: boolean;
  unavailable: string;
  movedTo: string;
  notRecording: { since: number; cause: string } | null;
}

export function emptyConversation(): Conversation {
  return { messages: [], hasMore: false, before: 0, sessionId: '', agent: '', turn: null, loaded: false, unavailable: '', movedTo: '', notRecording: null };
}

const isMessage = (m: unknown): m is Message =>
  !!m && typeof m === 'object' && typeof (m as Message).id === 'string' && typeof (m as Message).role === 'string' && Array.isArray((m as Message).blocks);

function messagesOf(v: unknown): Message[] {
  const list = Array.isArray(v) ? v : Array.isArray((v as { messages?: unknown })?.messages) ? (v as { messages: unknown[] }).messages : [];
  return list.filter(isMessage).map((m) => ({ ...m, blocks: m.blocks.filter((b) => !!b && typeof b === 'object' && typeof b.type === 'string') }));
}

function turnOf(v: unknown): ChatTurn | null {
  const t = v as ChatTurn | null;
  return t && typeof t === 'object' && typeof t.state === 'string' ? t : null;
}

// The "not recording" note a snapshot carries, or none.
export function notRecordingOf(s: Snapshot | null | undefined): { since: number; cause: string } | null {
  if (!s || s.unavailable !== 'not-recording') return null;
  return { since: typeof s.since === 'number' ? s.since : 0, cause: typeof s.cause === 'string' ? s.cause : '' };
}

// A snapshot's page of messages, as it replaces the conversation.
export function fromSnapshot(s: Snapshot): Conversation {
  const c = emptyConversation();
  c.messages = messagesOf(s.messages);
  c.hasMore = !!s.hasMore;
  c.before = typeof s.before === 'number' ? s.before : 0;
  c.sessionId = s.sessionId ?? '';
  c.agent = s.agent ?? '';
  c.turn = turnOf(s.turn);
  c.loaded = true;
  c.notRecording = notRecordingOf(s);
  if (!c.notRecording) c.unavailable = s.unavailable ?? '';
  c.movedTo = s.movedTo ?? '';
  return c;
}

export type StreamChange = 'all' | 'messages' | 'turn' | 'reset' | 'none';

// One stream event applied to the conversation; what needs drawing again.
export function applyEvent(c: Conversation, event: string, data: unknown): { c: Conversation; change: StreamChange } {
  switch (event) {
    case 'snapshot':
      return { c: fromSnapshot((data ?? {}) as Snapshot), change: 'all' };
    case 'append': {
      const add = messagesOf(data);
      if (!add.length) return { c, change: 'none' };
      const seen = new Set(c.messages.map((m) => m.id));
      const messages = [...c.messages];
      for (const m of add) {
        if (seen.has(m.id)) messages[messages.findIndex((x) => x.id === m.id)] = m;
        else messages.push(m);
      }
      return { c: { ...c, messages }, change: 'messages' };
    }
    case 'replace': {
      const by = new Map(messagesOf(data).map((m) => [m.id, m]));
      if (!by.size) return { c, change: 'none' };
      const messages = c.messages.map((m) => by.get(m.id) ?? m);
      for (const [id, m] of by) if (!c.messages.some((x) => x.id === id)) messages.push(m);
      return { c: { ...c, messages }, change: 'messages' };
    }
    case 'turn':
      return { c: { ...c, turn: turnOf(data) }, change: 'turn' };
    case 'reset':
      return { c: { ...emptyConversation() }, change: 'reset' };
    default:
      return { c, change: 'none' };
  }
}

export function resetReason(data: unknown): string {
  const r = (data as { reason?: unknown } | null)?.reason;
  return typeof r === 'string' && r ? r : 'rewritten';
}

// Older messages are kept only when they belong to the same conversation.
export function prependOlder(c: Conversation, s: Snapshot): Conversation | null {
  if ((s.sessionId ?? '') !== c.sessionId) return null;
  const have = new Set(c.messages.map((m) => m.id));
  const older = messagesOf(s.messages).filter((m) => !have.has(m.id));
  return { ...c, messages: [...older, ...c.messages], hasMore: !!s.hasMore, before: typeof s.before === 'number' ? s.before : 0 };
}

// ---- times and the state line ----

// "<s>s" under a minute, "<m>m <ss>s" under an hour, else "<h>h <mm>m".
export function chatDuration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  const pad = (n: number) => String(n).padStart(2, '0');
  if (s < 3600) return `${Math.floor(s / 60)}m ${pad(s % 60)}s`;
  return `${Math.floor(s / 3600)}h ${pad(Math.floor((s % 3600) / 60))}m`;
}

export function clock(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}




export function stateLine(p: {
  unavailable: boolean;
  reconnecting: boolean;
  loaded: boolean;
  pane: WatchedChatPane | null;
  turn: ChatTurn | null;
  now: number;
}): string {
  if (p.unavailable) return '';
  if (p.reconnecting && p.loaded) return 'reconnecting…';
  const state = p.pane?.state ?? '';
  if (state === 'waiting' || (p.pane?.prompt && typeof p.pane.prompt === 'object')) return '✋ waiting for you';
  const working = state === 'working' || (!p.pane && p.turn?.state === 'working');
  if (working) {
    const began = p.pane?.turn?.startedAt || p.turn?.at || 0;
    return began ? `working · ${chatDuration(p.now - began)}` : 'working';
  }
  if (p.turn?.state === 'interrupted') return 'stopped';
  if (p.turn?.state === 'completed' || state === 'idle' || state === 'done') {
    const took = p.turn?.state === 'completed' && p.turn.durationMs ? p.turn.durationMs : p.pane?.lastTurnMs ?? 0;
    return took ? `✓ done in ${chatDuration(took)}` : '✓ done';
  }
  return '';
}

export function notRecordingText(since: number, cause: string): string {
  return `Not recording since ${clock(since)} — this agent stopped writing its conversation, so nothing after that can be shown.` + (cause ? ` (${cause})` : '');
}

// ---- the question card ----

export interface OptionRow {
  n: number; // numbered from 1
  index: number; // what the answer posts
  text: string;
  button: boolean; // an option needing typed input has none
}

export function questionOptions(prompt: Prompt): OptionRow[] {
  return (prompt.options ?? []).map((o, i) => {
    const label = o?.label ?? '';
    return o?.input ? { n: i + 1, index: i, text: `${i + 1}. ${label} — in the terminal`, button: false } : { n: i + 1, index: i, text: `${i + 1}. ${label}`, button: true };
  });
}

export function questionHead(prompt: Prompt): string {
  return '✋ waiting for you' + (prompt.tool ? ` · ${prompt.tool}` : '');
}

// What came of an answer, from the share's status and body: a question still
// asked while the screen shows another one (422) was answered by nobody, so
// the flash names the question on the screen; one that ended says by whom.
export function answerFlash(status: number, data?: unknown): string {
  const d = (data && typeof data === 'object' ? data : {}) as { error?: unknown; reason?: unknown; question?: unknown };
  if (status >= 200 && status < 300) return 'sent';
  if (status === 422 && d.error === 'stale') {
    const q = typeof d.question === 'string' ? d.question.trim() : '';
    return OTHER_QUESTION + (q ? `: “${q.length > 80 ? q.slice(0, 79) + '…' : q}”` : '');
  }
  if (status === 409) return d.reason === 'answered-desk' || d.error === 'stale' ? 'answered at the computer' : 'answered elsewhere';
  return 'not sent';
}

export const OTHER_QUESTION = 'the screen shows another question now';

// ---- sending ----

export type Outcome =
  | { kind: 'typed' }
  | { kind: 'sent'; messageId?: string }
  | { kind: 'queued' }
  | { kind: 'unconfirmed' }
  | { kind: 'refused'; reason: string; typed?: string }
  | { kind: 'failed'; reason: string };

// POST /api/chat/send's answer, each of its records' keys read defensively.
type KeysOf<U> = U extends unknown ? keyof U : never;
type SendData = Partial<Record<KeysOf<SendAnswer>, unknown>>;

export function sendOutcome(status: number, data: Loose<SendAnswer> | null, offline: boolean): Outcome {
  const d: SendData = data && typeof data === 'object' ? data : {};
  if (status === 0) return offline ? { kind: 'failed', reason: '' } : { kind: 'unconfirmed' };
  if (status >= 200 && status < 300) {
    if (d.typed === true) return { kind: 'typed' };
    if (d.delivered === true) return { kind: 'sent', messageId: typeof d.messageId === 'string' ? d.messageId : undefined };
    return d.working === true ? { kind: 'queued' } : { kind: 'unconfirmed' };
  }
  if (status === 409) return { kind: 'refused', reason: typeof d.reason === 'string' ? d.reason : '', typed: typeof d.typed === 'string' ? d.typed : undefined };
  if (status === 403) return { kind: 'refused', reason: 'read-only' };
  if (status === 413) return { kind: 'refused', reason: 'too-long' };
  return { kind: 'failed', reason: typeof d.error === 'string' && d.error ? d.error : `HTTP ${status}` };
}

const NO_AGENT = "There's no agent to send to in this pane.";
export const REFUSAL_NOTES: Record<string, string> = {
  'prompt-pending': 'Answer the question above first.',
  'no-input': "The agent's input isn't on screen. Check the terminal.",
  sending: 'Another device is sending to this pane. Try again in a moment.',
  gone: 'The pane is gone.',
  'read-only': "A read-only link can't send.",
  'too-long': 'The message is too long (16,000 characters at most).',
  'no-agent': NO_AGENT,
  'unsupported-agent': NO_AGENT,
  moved: NO_AGENT,
};

export function refusalNote(reason: string): string {
  return REFUSAL_NOTES[reason] ?? "Couldn't send.";
}

export type OutState = 'sending' | 'sent' | 'unconfirmed' | 'queued' | 'failed';

export interface OutEntry {
  key: number;
  text: string;
  state: OutState;
  reason?: string;
  messageId?: string;
  // the user messages shown when it was sent
  seen: Set<string>;
  files: Attached[];
}

export function outText(e: { state: OutState; reason?: string }): string {
  switch (e.state) {
    case 'sending':
      return 'sending…';
    case 'sent':
      return '✓ sent';
    case 'unconfirmed':
      return 'not confirmed · check the terminal';
    case 'queued':
      return 'queued · the agent takes it after this turn';
    case 'failed':
      return 'not sent' + (e.reason ? ` · ${e.reason}` : '');
  }
}

export const sameText = (a: string, b: string) => a.replace(/\s+/g, ' ').trim() === b.replace(/\s+/g, ' ').trim();

export function userText(m: Message): string {
  return m.blocks.filter((b) => b.type === 'text').map((b) => b.text ?? '').join('\n');
}

// The entries still to show once the conversation has these messages: one
// leaves when its message id shows, or a new user message with its text.
export function settleOutbox(out: OutEntry[], messages: Message[]): OutEntry[] {
  const ids = new Set(messages.map((m) => m.id));
  return out.filter((e) => {
    if (e.state === 'failed') return true;
    if (e.messageId && ids.has(e.messageId)) return false;
    return !messages.some((m) => m.role === 'user' && !e.seen.has(m.id) && sameText(userText(m), e.text));
  });
}

// The text a message carries: the typed text, then the attached paths.
export function messageBody(typed: string, files: { path?: string }[]): string {
  const paths = files.map((f) => f.path).filter((p): p is string => !!p);
  return [typed.trim(), ...paths].filter(Boolean).join('\n');
}

// ---- attachments ----

export type UploadInfo = Loose<WireUpload>;

export interface Attached {
  name: string;
  path?: string;
  state: 'uploading' | 'ready' | 'failed';
  reason?: string;
}

export const ATTACH_ACCEPT = 'image/*,application/pdf,text/*,.md,.markdown,.log,.json,.yaml,.yml,.csv,video/mp4,video/quicktime,video/webm,.mp4,.mov,.webm';

export function isVideo(type: string, name: string): boolean {
  return type.toLowerCase().startsWith('video/') || /\.(mp4|mov|webm|m4v)$/i.test(name);
}

// "<n> MB" from 1 MiB on (whole, else one decimal), "<n> KB" below.
export function sizeText(bytes: number): string {
  const mib = 1024 * 1024;
  if (bytes >= mib) {
    const v = bytes / mib;
    return Number.isInteger(v) ? `${v} MB` : `${v.toFixed(1)} MB`;
  }
  return `${Math.round(bytes / 1024)} KB`;
}

export const NO_VIDEOS = "this machine's qv takes no videos yet (qv upgrade there)";

function overLimit(video: boolean, max: number, info: UploadInfo): string {
  if (video) return `larger than ${sizeText(max)}, the most the machine takes for a video`;
  const mv = info.maxVideo ?? 0;
  return `larger than ${sizeText(max)}, the most the machine takes` + (mv > max ? ` (a video may be ${sizeText(mv)})` : '');
}

// Why a picked file is refused before it is sent; null when it may go.
export function attachRefusal(file: { name: string; type: string; size: number }, info: UploadInfo): string | null {
  const video = isVideo(file.type, file.name);
  const max = video ? info.maxVideo ?? 0 : info.max ?? 0;
  if (!max) return video ? NO_VIDEOS : null;
  return file.size > max ? overLimit(video, max, info) : null;
}

export function uploadFailure(status: number, data: unknown, file: { name: string; type: string }, info: UploadInfo): string {
  const d = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>;
  const video = isVideo(file.type, file.name);
  if (status === 507) return "the machine's disk is nearly full" + (typeof d.free === 'number' ? ` (${sizeText(d.free)} free)` : '') + '; nothing was kept';
  if (status === 413) return typeof d.max === 'number' ? overLimit(video, d.max, info) : 'too large for the tunnel to the machine (a Cloudflare quick tunnel takes up to 100 MB)';
  if (status === 415) return video && !info.maxVideo ? NO_VIDEOS : 'not a type qv keeps (PNG, JPEG, GIF, WebP, HEIC, PDF, text, or MP4, MOV, WebM video)';
  return typeof d.error === 'string' && d.error ? d.error : `HTTP ${status}`;
}

export function chipText(a: Attached): string {
  if (a.state === 'uploading') return `${a.name} · uploading…`;
  if (a.state === 'failed') return `${a.name} · ${a.reason ?? ''}`;
  return a.name;
}

// ---- unavailable views ----

export function unavailableView(reason: string, o: { agent?: string; movedTo?: string; subagent?: boolean }): { title: string; hint: string } {
  switch (reason) {
    case 'no-agent':
      return { title: 'No agent in this pane', hint: "Chat shows Claude Code or Codex while one runs here with qv's hooks." };
    case 'unsupported-agent':
      return { title: `${o.agent || 'This agent'} has no chat yet`, hint: 'Chat reads Claude Code and Codex. The terminal shows everything.' };
    case 'no-transcript':
      return o.subagent
        ? { title: 'No conversation to show', hint: "Claude Code has not kept this subagent's conversation. What it did shows in its parent's conversation and terminal." }
        : { title: 'No conversation yet', hint: 'It shows up once the agent writes its first message.' };
    case 'moved':
      return { title: 'This conversation moved', hint: o.movedTo ? `Another pane has it now (${o.movedTo}).` : 'Another pane has it now.' };
    case 'read-only':
      return { title: "Chat is for the machine's owner", hint: 'A read-only link shows the terminal only.' };
    default:
      return { title: 'Chat is not available', hint: 'Update qv on this machine for chat.' };
  }
}

// Why the stream closed for good, from the status of `tail=1`.
export function closedReason(status: number): string | null {
  if (status === 403) return 'read-only';
  if (status === 404 || status === 405) return 'unsupported';
  return null;
}

// ---- drawing helpers ----

// Tool calls are drawn in groups; the last 6 of a group show.
export const SHOWN_CALLS = 6;

export interface ResultRef {
  m: Message;
  b: Block;
  i: number;
}

export interface Call {
  m: Message;
  b: Block;
  i: number;
  result?: ResultRef;
  diffs: Block[];
}

export type Item = { kind: 'turn'; key: string; at: number } | { kind: 'message'; key: string; m: Message; src: Message } | { kind: 'tools'; key: string; calls: Call[] };

// The list's items: a turn mark where a message begins a new turn, the
// messages, and runs of tool calls gathered with their results and the
// diffs that follow a result.
export function items(messages: Message[]): Item[] {
  const out: Item[] = [];
  const results = new Map<string, { ref: ResultRef; diffs: Block[] }>();
  for (const m of messages) {
    let last: { ref: ResultRef; diffs: Block[] } | null = null;
    m.blocks.forEach((b, i) => {
      if (b.type === 'tool_result' && b.callId) results.set(b.callId, (last = { ref: { m, b, i }, diffs: [] }));
      else if (b.type === 'diff' && last) last.diffs.push(b);
    });
  }
  let turn = '';
  let group: Extract<Item, { kind: 'tools' }> | null = null;
  for (const m of messages) {
    if (m.turn && m.turn !== turn) {
      turn = m.turn;
      if (m.ts) {
        out.push({ kind: 'turn', key: `turn:${m.turn}`, at: m.ts });
        group = null;
      }
    }
    const hasResult = m.blocks.some((b) => b.type === 'tool_result');
    const calls = m.blocks.map((b, i) => ({ b, i })).filter(({ b }) => b.type === 'tool_call');
    const rest = m.blocks.filter((b) => b.type !== 'tool_call' && b.type !== 'tool_result' && !(hasResult && b.type === 'diff'));
    if (rest.length) {
      out.push({ kind: 'message', key: `m:${m.id}`, m: rest.length === m.blocks.length ? m : { ...m, blocks: rest }, src: m });
      group = null;
    }
    for (const { b, i } of calls) {
      if (!group) {
        group = { kind: 'tools', key: `tools:${m.id}:${i}`, calls: [] };
        out.push(group);
      }
      const r = b.callId ? results.get(b.callId) : undefined;
      group.calls.push({ m, b, i, result: r?.ref, diffs: r?.diffs ?? [] });
    }
  }
  return out;
}

export function callMark(result: Block | undefined, call: Block): string {
  if (call.isError || result?.isError) return '✕';
  return result ? '' : '…';
}

export function thinkingLabel(text: string, open: boolean): string {
  if (open) return '▾ thinking';
  const first = text.split('\n').find((l) => l.trim()) ?? '';
  return `▸ thinking · ${first.trim()}`;
}

export interface DiffRow {
  old: number | null;
  new: number | null;
  mark: ' ' | '+' | '-';
  text: string;
}

// A diff's rows with old and new line numbers; at most `limit` of them.
export function diffRows(hunks: Hunk[], limit: number): { rows: DiffRow[]; total: number } {
  const rows: DiffRow[] = [];
  let total = 0;
  for (const h of hunks) {
    let o = h.oldStart;
    let n = h.newStart;
    for (const line of h.lines ?? []) {
      total++;
      const mark = line[0] === '+' ? '+' : line[0] === '-' ? '-' : ' ';
      const row: DiffRow = { old: mark === '+' ? null : o, new: mark === '-' ? null : n, mark, text: line.slice(mark === ' ' && line[0] !== ' ' ? 0 : 1) };
      if (mark !== '+') o++;
      if (mark !== '-') n++;
      if (rows.length < limit) rows.push(row);
    }
  }
  return { rows, total };
}

export function imageChip(blocks: Block[]): string {
  const n = blocks.filter((b) => b.type === 'image').length;
  return n === 0 ? '' : n === 1 ? 'image' : `${n} images`;
}

// ---- choosing the pane ----

export interface PaneChoice {
  id?: string;
  active?: boolean;
  agent?: string;
}

// The active pane of the window whose agent has a chat, else the first such pane.
export function choosePane(panes: PaneChoice[], agentOf: (id: string) => string | undefined, chatAgents: string[]): string | null {
  const ok = (p: PaneChoice) => !!p.id && chatAgents.includes(agentOf(p.id) ?? p.agent ?? '');
  return (panes.find((p) => p.active && ok(p)) ?? panes.find(ok))?.id ?? null;
}

// The agent of the window's panes (the active one first) that runs without
// a chat, when no pane has one with a chat: its questions are answered in
// the terminal; '' when no pane runs a known agent.
export function agentWithoutChat(panes: PaneChoice[], agentOf: (id: string) => string | undefined, chatAgents: string[]): string {
  const of = (p: PaneChoice) => (p.id ? agentOf(p.id) ?? p.agent ?? '' : '');
  const other = (p: PaneChoice) => !!of(p) && !chatAgents.includes(of(p));
  const p = panes.find((x) => x.active && other(x)) ?? panes.find(other);
  return p ? of(p) : '';
}
