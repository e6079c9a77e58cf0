// The chat view of the terminal page: the conversation of the window's
// coding agent read from its transcript, its state, the question it waits on
// with buttons that answer it, and a box that sends it a message (or types
// it into the terminal when the share cannot send). Transcript text becomes
// HTML only through the Markdown module; tool inputs, outputs, diffs and
// names go in as text.

import './views.css';
import { narrowed, query, read, request, send, type VersionReply } from '../common/api';
import { button, el } from '../common/dom';
import {
  agentWithoutChat,
  answerFlash,
  applyEvent,
  ATTACH_ACCEPT,
  attachRefusal,
  callMark,
  chipText,
  choosePane,
  clock,
  closedReason,
  diffRows,
  emptyConversation,
  imageChip,
  items,
  messageBody,
  notRecordingOf,
  notRecordingText,
  outText,
  prependOlder,
  questionHead,
  questionOptions,
  refusalNote,
  resetReason,
  sendOutcome,
  settleOutbox,
  SHOWN_CALLS,
  stateLine,
  thinkingLabel,
  unavailableView,
  uploadFailure,
  type Attached,
  type Block,
  type BlockAnswer,
  type Call,
  type ChatAgents,
  type Conversation,
  type Item,
  type Message,
  type OutEntry,
  type Snapshot,
  type Refusal,
  type StopAnswer,
  type UploadInfo,
  type WatchedChatPane,
} from '../lib/chat';
import { ENTER, ENTER_DELAY_MS, promptKeys } from '../lib/keystext';
import { browserStream, type LiveStream } from '../lib/stream';
import { agentName } from '../lib/words';
import type { Send } from '../wire/chat';

type Render = typeof import('../markdown/render');

export interface ChatHost {
  session?: string;
  windowInFront(): number | undefined;
  // keys into the terminal, as typed
  typeKeys(text: string): void;
  flash(text: string): void;
  // the view closed itself ("terminal", or back from a subagent without a chat under it)
  closed(): void;
}

export interface SubagentTarget {
  pane: string;
  subagent: string;
  label: string;
  badge: string;
  parentLabel: string;
}

const GLYPHS: Record<string, string> = { Bash: '$', Read: '◔', Edit: '✎', MultiEdit: '✎', Write: '✎', Grep: '⌕', Glob: '⌕', Task: '◇', Agent: '◇', WebFetch: '⇣', WebSearch: '⌕', TodoWrite: '☑', shell: '$', exec_command: '$', apply_patch: '✎' };
const NEAR = 40;
const RECORDING_EVERY = 10000;
// items at the end of the list drawn whole at once; the rest as they near the screen
const EAGER = 40;

export class ChatView {
  readonly element = el('section', { class: 'chat-view hidden', 'aria-label': 'chat' });
  private readonly head = el('div', { class: 'chat-head' });
  private readonly stateEl = el('span', { class: 'chat-state' });
  private readonly list = el('div', { class: 'chat-list' });
  private readonly top = el('p', { class: 'chat-top note' });
  private readonly pill = button('new messages ↓', () => this.toBottom(), { class: 'chat-pill hidden' });
  private readonly noteEl = el('div', { class: 'chat-note hidden' });
  // "not recording" stands under the state line, in sight however far the list scrolls
  private readonly recordingEl = el('p', { class: 'chat-warning chat-recording hidden' });
  private recordingAt = 0;
  private readonly chips = el('div', { class: 'chat-chips' });
  private readonly box = el('textarea', { class: 'chat-box', placeholder: 'Message the agent', rows: '1' });
  private readonly sendButton = button('send', () => void this.sendOrStop(), { class: 'chat-send' });
  private readonly fileInput = el('input', { type: 'file', accept: ATTACH_ACCEPT, multiple: '', class: 'hidden' });
  private readonly attachButton = button('＋', () => this.fileInput.click(), { class: 'chat-attach', title: 'attach a file' });
  private readonly composer = el('div', { class: 'chat-composer' }, [this.chips, el('div', { class: 'chat-row' }, [this.attachButton, this.box, this.sendButton]), this.fileInput]);

  private v: VersionReply | null = null;
  private md: Render | null = null;
  private pane: string | null = null;
  private sub: SubagentTarget | null = null;
  private under: string | null = null; // the pane whose chat was open under a subagent
  private withoutChat = ''; // the agent of the window when it is one without a chat
  private conv: Conversation = emptyConversation();
  private watched: WatchedChatPane | null = null;
  private outbox: OutEntry[] = [];
  private files: Attached[] = [];
  private readonly open = new Set<string>();
  private readonly cache = new Map<string, { sig: unknown; node: HTMLElement }>();
  private pending: { text: string; typed: string } | null = null;
  private stream: LiveStream | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private lineTimer: ReturnType<typeof setInterval> | null = null;
  private reconnecting = false;
  private probing = false;
  private loadingOlder = false;
  private stopping = false;
  private promptKey = '';
  private nextKey = 1;
  private unavailable = '';
  // Markdown of messages away from the screen is drawn as they come near it.
  private readonly pendingText = new WeakMap<Element, string>();
  private readonly near = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const text = this.pendingText.get(e.target);
        this.near.unobserve(e.target);
        if (text === undefined) continue;
        this.pendingText.delete(e.target);
        this.fillText(e.target as HTMLElement, text, true);
      }
    },
    { root: this.list, rootMargin: '800px 0px' },
  );
  private eager = true; // items drawn now are near the end of the list
  private atEnd = true; // the list was last read at its end

  constructor(private readonly host: ChatHost) {
    this.element.append(this.head, this.recordingEl, this.list, this.pill, this.noteEl, this.composer);
    this.list.addEventListener('scroll', () => {
      this.atEnd = this.nearBottom();
      if (this.atEnd) this.pill.classList.add('hidden');
      if (this.list.scrollTop < NEAR) void this.older();
    });
    // A list read at its end stays at its end when its size changes (a phone
    // turned, the keyboard opening): the question card at its foot stays in
    // sight, its last option too.
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.atEnd && this.toBottom()).observe(this.list);
    this.box.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        void this.sendOrStop();
      }
    });
    this.box.addEventListener('input', () => {
      this.box.style.height = 'auto';
      this.box.style.height = `${Math.min(160, this.box.scrollHeight)}px`;
      this.drawComposer();
    });
    this.fileInput.addEventListener('change', () => {
      for (const f of Array.from(this.fileInput.files ?? [])) void this.attach(f);
      this.fileInput.value = '';
    });
  }

  get isOpen(): boolean {
    return !this.element.classList.contains('hidden');
  }

  get shownPane(): string | null {
    return this.pane;
  }

  get shownSubagent(): SubagentTarget | null {
    return this.sub;
  }

  // Offered with `chat` 1 or more and a list of chat agents.
  static offered(v: VersionReply | null): boolean {
    return !!v && typeof v.chat === 'number' && v.chat >= 1 && Array.isArray(v.chatAgents) && v.chatAgents.length > 0;
  }

  private get sends(): boolean {
    return typeof this.v?.chat === 'number' && this.v.chat >= 2;
  }

  private get uploads(): UploadInfo | null {
    const u = this.v?.upload;
    return u && typeof u === 'object' ? (u as UploadInfo) : null;
  }

  // Opens the chat of the window in front (or of the pane given).
  async show(v: VersionReply | null, pane?: string): Promise<void> {
    this.v = v;
    this.sub = null;
    this.under = null;
    this.withoutChat = '';
    const chosen = pane ?? (await this.choose());
    this.start(chosen);
  }

  // A subagent's conversation, read-only; going back returns to the chat that was open.
  async showSubagent(v: VersionReply | null, target: SubagentTarget): Promise<void> {
    this.v = v;
    this.under = this.isOpen && !this.sub ? this.pane : null;
    this.sub = target;
    this.start(target.pane);
  }

  private async choose(): Promise<string | null> {
    const w = this.host.windowInFront();
    const [panes, agents] = await Promise.all([
      read('/api/panes', { query: { session: this.host.session, window: w } }).then(narrowed<{ id?: string; active?: boolean; agent?: string; window?: number }[]>()),
      read('/api/agents').then(narrowed<ChatAgents>()),
    ]);
    const watched = agents.ok && Array.isArray(agents.data?.panes) ? agents.data!.panes! : [];
    const list = panes.ok && Array.isArray(panes.data) ? panes.data.filter((p) => p && (w === undefined || p.window === undefined || p.window === w)) : [];
    const chatAgents = Array.isArray(this.v?.chatAgents) ? (this.v!.chatAgents as string[]) : [];
    const agentOf = (id: string) => watched.find((x) => x.id === id)?.agent;
    const chosen = choosePane(list, agentOf, chatAgents);
    this.withoutChat = chosen ? '' : agentWithoutChat(list, agentOf, chatAgents);
    return chosen;
  }

  private start(pane: string | null): void {
    this.stopLive();
    this.pane = pane;
    this.conv = emptyConversation();
    this.watched = null;
    this.outbox = [];
    this.cache.clear();
    this.pending = null;
    this.reconnecting = false;
    this.unavailable = pane ? '' : this.withoutChat ? 'unsupported-agent' : 'no-agent';
    this.recordingAt = 0;
    this.element.classList.remove('hidden');
    this.note('');
    this.drawAll();
    if (!pane) return;
    // the transcript is drawn through the Markdown module from the first snapshot on
    if (this.md) this.listen(pane);
    else
      void import('../markdown/render').then((m) => {
        this.md = m;
        if (this.pane === pane && !this.stream) this.listen(pane);
      });
    void this.poll();
    this.pollTimer = setInterval(() => void this.poll(), 3000);
    this.lineTimer = setInterval(() => this.drawState(), 1000);
    if (!this.sub) this.box.focus();
  }

  private listen(pane: string): void {
    const q = query({ pane, subagent: this.sub?.subagent, tail: 40 });
    const s = (this.stream = browserStream('/api/chat/stream' + q));
    const handle = (event: string) => (data: string) => {
      if (this.stream !== s) return;
      let parsed: unknown = null;
      try {
        parsed = data ? JSON.parse(data) : null;
      } catch {
        return;
      }
      this.onEvent(event, parsed);
    };
    for (const e of ['snapshot', 'append', 'replace', 'turn', 'reset']) s.on(e, handle(e));
    s.on('error', () => {
      if (this.stream !== s) return;
      this.reconnecting = true;
      this.drawState();
      void this.probe(s);
    });
    s.start();
  }

  private stopLive(): void {
    this.stream?.close();
    this.stream = null;
    if (this.pollTimer) clearInterval(this.pollTimer);
    if (this.lineTimer) clearInterval(this.lineTimer);
    this.pollTimer = this.lineTimer = null;
  }

  close(): void {
    this.stopLive();
    this.element.classList.add('hidden');
    this.pane = null;
    this.sub = null;
  }

  // Back from a subagent: the chat that was open under it, or none.
  private back(): void {
    const under = this.under;
    this.sub = null;
    this.under = null;
    if (under) this.start(under);
    else {
      this.close();
      this.host.closed();
    }
  }

  // Why the stream keeps failing: 403 is a read-only link, 404 or 405 a qv without chat.
  private async probe(s: LiveStream): Promise<void> {
    if (this.probing || !this.pane) return;
    this.probing = true;
    try {
      const a = await request('/api/chat' + query({ pane: this.pane, subagent: this.sub?.subagent, tail: 1 }));
      const why = closedReason(a.status);
      if (why && this.stream === s) {
        this.stopLive();
        this.unavailable = why;
        this.drawAll();
      }
    } finally {
      this.probing = false;
    }
  }

  private onEvent(event: string, data: unknown): void {
    const began = performance.now();
    this.apply(event, data);
    // how long an event takes to draw, laid out (the benchmark reads these)
    if (event === 'snapshot' || event === 'append') performance.measure(`qv-chat-${event}`, { start: began });
  }

  private apply(event: string, data: unknown): void {
    const wasNear = this.nearBottom();
    const { c, change } = applyEvent(this.conv, event, data);
    if (change === 'none') return;
    this.conv = c;
    if (event === 'snapshot') {
      this.reconnecting = false;
      this.unavailable = c.unavailable;
    }
    if (change === 'reset') {
      this.unavailable = '';
      this.conv.unavailable = '';
      this.note(`The conversation starts over (${resetReason(data)}).`, 4000);
    }
    if (change === 'turn') return this.drawState();
    // new lines in the transcript: it is being written again
    if (event === 'append' && this.conv.notRecording) this.conv = { ...this.conv, notRecording: null };
    this.outbox = settleOutbox(this.outbox, this.conv.messages);
    if (event === 'snapshot' || change === 'reset') {
      this.drawAll();
      this.toBottom();
      return;
    }
    this.drawList(false);
    if (wasNear) this.toBottom();
    else this.pill.classList.remove('hidden');
  }

  private async poll(): Promise<void> {
    const pane = this.pane;
    if (!pane) return;
    const a = await read('/api/agents').then(narrowed<ChatAgents>());
    if (this.pane !== pane || !a.ok) return;
    const p = Array.isArray(a.data?.panes) ? a.data!.panes!.find((x) => x?.id === pane || x?.id?.endsWith(':' + pane)) ?? null : null;
    this.watched = p;
    // between turns, now and then: did the agent stop writing its conversation?
    if (!this.sub && this.conv.loaded && p && p.state !== 'working' && Date.now() - this.recordingAt >= RECORDING_EVERY) void this.checkRecording(pane);
    const key = JSON.stringify(p?.prompt ?? null);
    if (key !== this.promptKey) {
      this.promptKey = key;
      this.drawList(false);
      this.drawComposer();
    }
    this.drawState();
  }

  private nearBottom(): boolean {
    return this.list.scrollHeight - this.list.scrollTop - this.list.clientHeight <= NEAR;
  }

  private toBottom(): void {
    this.list.scrollTop = this.list.scrollHeight;
    this.pill.classList.add('hidden');
  }

  private async older(): Promise<void> {
    if (this.loadingOlder || !this.conv.hasMore || !this.pane) return;
    this.loadingOlder = true;
    const pane = this.pane;
    try {
      const a = await read('/api/chat', { query: { pane, subagent: this.sub?.subagent, tail: 40, before: this.conv.before } }).then(narrowed<Snapshot>());
      if (this.pane !== pane || !a.ok || !a.data) return;
      const next = prependOlder(this.conv, a.data);
      if (!next) return;
      const from = this.list.scrollHeight - this.list.scrollTop;
      this.conv = next;
      this.drawList(false);
      this.list.scrollTop = this.list.scrollHeight - from; // keeps its place
    } finally {
      this.loadingOlder = false;
    }
  }

  private note(text: string, ms = 0): void {
    this.noteEl.replaceChildren(text);
    this.noteEl.classList.toggle('hidden', !text);
    if (ms) setTimeout(() => this.noteEl.textContent === text && this.note(''), ms);
  }

  // ---- drawing ----

  private drawAll(): void {
    this.drawHead();
    this.drawState();
    this.drawList(true);
    this.drawComposer();
  }

  private drawHead(): void {
    if (this.sub) {
      const s = this.sub;
      this.head.replaceChildren(
        button(`← ${s.parentLabel}`, () => this.back(), { class: 'chat-back' }),
        s.badge ? el('span', { class: 'badge', text: s.badge }) : '',
        el('span', { class: 'chat-label', text: s.label }),
        el('span', { class: 'meta', text: `in ${s.parentLabel} · read only` }),
        this.stateEl,
      );
      return;
    }
    this.head.replaceChildren(this.stateEl, button('terminal', () => (this.close(), this.host.closed()), { class: 'chat-terminal', title: 'back to the terminal' }));
  }

  private drawState(): void {
    const unavailable = !!this.unavailable || !this.pane;
    this.stateEl.textContent = stateLine({ unavailable, reconnecting: this.reconnecting, loaded: this.conv.loaded, pane: this.watched, turn: this.conv.turn, now: Date.now() });
    const n = unavailable ? null : this.conv.notRecording;
    const text = n ? notRecordingText(n.since, n.cause) : '';
    if (this.recordingEl.textContent !== text) this.recordingEl.textContent = text;
    this.recordingEl.classList.toggle('hidden', !text);
    this.drawComposer();
  }

  // Whether the agent still writes its conversation: the share says so
  // only some seconds after a turn ends, in a read of the conversation.
  private async checkRecording(pane: string): Promise<void> {
    this.recordingAt = Date.now();
    const a = await read('/api/chat', { query: { pane, tail: 1 } }).then(narrowed<Snapshot>());
    if (this.pane !== pane || this.sub || !a.ok || !a.data || typeof a.data !== 'object') return;
    const n = notRecordingOf(a.data);
    if (JSON.stringify(n) === JSON.stringify(this.conv.notRecording)) return;
    this.conv = { ...this.conv, notRecording: n };
    this.drawState();
  }

  private blocked(): boolean {
    return !!this.watched?.prompt && typeof this.watched.prompt === 'object';
  }

  private working(): boolean {
    return this.watched?.state === 'working';
  }

  private drawComposer(): void {
    // before its first message an agent can still be written to
    const hidden = !!this.sub || (!!this.unavailable && this.unavailable !== 'no-transcript') || !this.pane;
    this.composer.classList.toggle('hidden', hidden);
    if (hidden) return;
    this.attachButton.classList.toggle('hidden', !this.uploads);
    const blocked = this.blocked();
    this.box.disabled = blocked;
    this.box.placeholder = blocked ? 'Answer the question above first.' : 'Message the agent';
    const body = messageBody(this.box.value, this.files.filter((f) => f.state === 'ready'));
    const stop = this.working() && !this.box.value.trim() && !blocked && !this.files.length;
    this.sendButton.textContent = stop ? (this.stopping ? 'stopping…' : 'stop') : 'send';
    const uploading = this.files.some((f) => f.state === 'uploading');
    this.sendButton.disabled = stop ? this.stopping : uploading || !body || blocked;
    this.chips.replaceChildren(
      ...this.files.map((f) =>
        el('span', { class: 'chat-chip' + (f.state === 'failed' ? ' error' : '') }, [
          el('span', { text: chipText(f) }),
          button('×', () => ((this.files = this.files.filter((x) => x !== f)), this.drawComposer()), { class: 'chip-remove', title: 'remove' }),
        ]),
      ),
    );
  }

  private drawList(full: boolean): void {
    if (full) this.cache.clear();
    if (this.unavailable || !this.pane) {
      const u = unavailableView(this.unavailable || 'no-agent', { agent: this.conv.agent || agentName(this.withoutChat), movedTo: this.conv.movedTo, subagent: !!this.sub });
      this.cache.clear();
      // an agent that asks before its first message is answered here too
      const card = this.pane ? this.questionCard() : null;
      this.list.replaceChildren(el('div', { class: 'chat-unavailable' }, [el('h3', { text: u.title }), el('p', { class: 'note', text: u.hint })]), ...(card ? [card] : []));
      return;
    }
    const nodes: Node[] = [];
    this.top.textContent = !this.conv.loaded ? 'loading…' : this.conv.hasMore ? 'earlier messages…' : 'start of the conversation';
    nodes.push(this.top);
    const seen = new Set<string>();
    const all = items(this.conv.messages);
    all.forEach((it, i) => {
      this.eager = i >= all.length - EAGER;
      seen.add(it.key);
      const sig = signature(it, this.md !== null);
      const hit = this.cache.get(it.key);
      if (hit && hit.sig === sig) {
        nodes.push(hit.node);
        return;
      }
      const node = this.item(it);
      this.cache.set(it.key, { sig, node });
      nodes.push(node);
    });
    this.eager = true;
    for (const k of this.cache.keys()) if (!seen.has(k)) this.cache.delete(k);
    for (const o of this.outbox) nodes.push(this.outRow(o));
    const card = this.questionCard();
    if (card) nodes.push(card);
    this.place(nodes);
  }

  // Puts the nodes in the list in order, leaving those already in place: an
  // append to a long conversation touches only its end.
  private place(nodes: Node[]): void {
    let at = this.list.firstChild;
    for (const n of nodes) {
      if (n === at) {
        at = at.nextSibling;
        continue;
      }
      this.list.insertBefore(n, at);
    }
    while (at) {
      const next = at.nextSibling;
      at.remove();
      at = next;
    }
  }

  private item(it: Item): HTMLElement {
    if (it.kind === 'turn') return el('div', { class: 'chat-turn', text: clock(it.at) });
    if (it.kind === 'tools') return this.tools(it.key, it.calls);
    return this.message(it.m);
  }

  private message(m: Message): HTMLElement {
    if (m.role === 'user') {
      const text = m.blocks.filter((b) => b.type === 'text').map((b) => b.text ?? '').join('\n');
      const chip = imageChip(m.blocks);
      const other = m.blocks.filter((b) => b.type !== 'text' && b.type !== 'image');
      return el('div', { class: 'chat-user-wrap' }, [
        text || chip ? el('div', { class: 'chat-user' }, [text, chip ? el('span', { class: 'chat-chip', text: chip }) : '']) : '',
        ...other.map((b) => this.block(m, b, m.blocks.indexOf(b))),
      ]);
    }
    return el('div', { class: 'chat-msg chat-' + m.role }, [m.error ? el('div', { class: 'chat-error', text: 'API error' }) : '', ...m.blocks.map((b) => this.block(m, b, m.blocks.indexOf(b)))]);
  }

  private block(m: Message, b: Block, i: number): HTMLElement {
    switch (b.type) {
      case 'text': {
        const body = el('div', { class: 'chat-text' });
        if (this.eager || !this.md) this.fillText(body, b.text ?? '', true);
        else {
          body.textContent = b.text ?? '';
          this.pendingText.set(body, b.text ?? '');
          this.near.observe(body);
        }
        return this.clipped(m, i, b, body, (full) => this.fillText(body, full.text ?? '', true));
      }
      case 'reasoning':
        return this.fold(`think:${m.id}:${i}`, (open) => thinkingLabel(b.text ?? '', open), () => el('div', { class: 'chat-thinking', text: b.text ?? '' }));
      case 'image':
        return el('span', { class: 'chat-chip', text: 'image' });
      case 'diff':
        return this.diff(b, 240, `diff:${m.id}:${i}`);
      case 'command':
        return el('pre', { class: 'chat-command', text: `! ${b.text ?? ''}` });
      case 'command_output': {
        const pre = el('pre', { class: 'chat-output', text: b.output ?? b.text ?? '' });
        return this.clipped(m, i, b, pre, (full) => (pre.textContent = full.output ?? full.text ?? ''));
      }
      case 'compacted':
        return el('div', { class: 'chat-divider', text: 'conversation compacted' });
      case 'interrupted':
        return el('div', { class: 'chat-divider', text: 'interrupted' });
      default:
        return el('div', { class: 'note', text: b.text ?? '' });
    }
  }

  // Assistant text through the Markdown module; plain text until it has loaded.
  private fillText(body: HTMLElement, text: string, markdown: boolean): void {
    if (markdown && this.md) body.replaceChildren(this.md.renderMarkdown(text));
    else body.textContent = text;
  }

  // A clipped block: "show all" fetches it whole.
  private clipped(m: Message, i: number, b: Block, body: HTMLElement, fill: (full: Block) => void): HTMLElement {
    if (!b.clipped) return body;
    const label = 'show all' + (b.size ? ` · ${b.size} characters` : '');
    const more = button(label, async () => {
      more.textContent = 'loading…';
      more.disabled = true;
      const a = await read('/api/chat/block', { query: { pane: this.pane ?? '', subagent: this.sub?.subagent, id: m.id, i } }).then(narrowed<BlockAnswer>());
      if (a.ok && a.data?.block && typeof a.data.block === 'object') {
        fill(a.data.block);
        more.remove();
        return;
      }
      more.disabled = false;
      more.textContent = label;
      this.host.flash('could not read it');
    }, { class: 'chat-more' });
    return el('div', { class: 'chat-clipped' }, [body, more]);
  }

  private fold(key: string, label: (open: boolean) => string, body: () => HTMLElement): HTMLElement {
    const open = this.open.has(key);
    const head = button(label(open), () => {
      if (this.open.has(key)) this.open.delete(key);
      else this.open.add(key);
      const now = this.open.has(key);
      head.textContent = label(now);
      if (now) wrap.append(body());
      else wrap.replaceChildren(head);
    }, { class: 'chat-fold' });
    const wrap = el('div', { class: 'chat-folded' }, [head, open ? body() : '']);
    return wrap;
  }

  private tools(key: string, calls: Call[]): HTMLElement {
    const all = this.open.has(key);
    const shown = all ? calls : calls.slice(-SHOWN_CALLS);
    const earlier = calls.length - shown.length;
    return el('div', { class: 'chat-tools' }, [
      earlier > 0
        ? button(`⋯ ${earlier} earlier tool calls`, () => {
            this.open.add(key);
            this.cache.delete(key);
            this.drawList(false);
          }, { class: 'chat-fold' })
        : '',
      ...shown.map((c) => this.call(c)),
    ]);
  }

  private call(c: Call): HTMLElement {
    const mark = callMark(c.result?.b, c.b);
    const name = c.b.name ?? 'tool';
    const line = (open: boolean) => `${open ? '▾' : '▸'} ${GLYPHS[name] ?? '•'} ${name}${c.b.summary ? ' ' + c.b.summary : ''}${mark ? ' ' + mark : ''}`;
    const body = () => {
      const parts: (HTMLElement | string)[] = [];
      if (c.b.input !== undefined && c.b.input !== null) parts.push(el('pre', { class: 'chat-input', text: typeof c.b.input === 'string' ? c.b.input : JSON.stringify(c.b.input, null, 2) }));
      for (const [n, d] of c.diffs.entries()) parts.push(this.diff(d, 12, `diff:${c.m.id}:${c.i}:${n}`));
      const r = c.result;
      if (r) {
        const failed = !!r.b.isError || !!c.b.isError;
        const pre = el('pre', { class: 'chat-output' + (failed ? ' error' : ''), text: r.b.output ?? '' });
        parts.push(el('div', { class: 'chat-out-head', text: failed ? 'failed' : 'output' }), this.clipped(r.m, r.i, r.b, pre, (full) => (pre.textContent = full.output ?? '')));
      } else parts.push(el('div', { class: 'chat-out-head', text: 'running' }));
      return el('div', { class: 'chat-call-body' }, parts);
    };
    const wrap = this.fold(`call:${c.m.id}:${c.i}`, line, body);
    wrap.classList.add('chat-call');
    if (mark === '✕') wrap.classList.add('failed');
    return wrap;
  }

  private diff(b: Block, limit: number, key: string): HTMLElement {
    const whole = this.open.has(key);
    const { rows, total } = diffRows(b.hunks ?? [], whole ? 240 : limit);
    const table = el('div', { class: 'chat-diff' }, [
      b.path ? el('div', { class: 'chat-diff-path', text: b.path }) : '',
      ...rows.map((r) =>
        el('div', { class: 'diff-row' + (r.mark === '+' ? ' add' : r.mark === '-' ? ' del' : '') }, [
          el('span', { class: 'ln', text: r.old === null ? '' : String(r.old) }),
          el('span', { class: 'ln', text: r.new === null ? '' : String(r.new) }),
          el('span', { class: 'mk', text: r.mark }),
          el('span', { class: 'tx', text: r.text }),
        ]),
      ),
    ]);
    if (rows.length < total && !whole && limit < 240)
      table.append(
        button(`show all lines (${total})`, () => {
          this.open.add(key);
          table.replaceWith(this.diff(b, 240, key));
        }, { class: 'chat-more' }),
      );
    return table;
  }

  private outRow(o: OutEntry): HTMLElement {
    return el('div', { class: 'chat-out chat-user-wrap' }, [
      el('div', { class: 'chat-user pending', text: o.text }),
      el('div', { class: 'chat-out-state' + (o.state === 'failed' ? ' error' : '') }, [
        el('span', { text: outText(o) }),
        o.state === 'failed' ? button('send again', () => ((this.outbox = this.outbox.filter((x) => x !== o)), void this.sendText(o.text, o.files, false)), { class: 'linkish' }) : '',
        button('dismiss', () => ((this.outbox = this.outbox.filter((x) => x !== o)), this.drawList(false)), { class: 'linkish' }),
      ]),
    ]);
  }

  private questionCard(): HTMLElement | null {
    const p = this.watched?.prompt;
    if (!p || typeof p !== 'object' || this.sub) return null;
    const rows = questionOptions(p).map((o) =>
      o.button
        ? button(o.text, async () => {
            const a = await send('/api/prompts/{id:hex24}/answer', 'POST', { option: o.index }, { params: { id: p.id ?? '' } });
            this.host.flash(answerFlash(a.status, a.data));
            void this.poll();
          }, { class: 'chat-option' })
        : el('div', { class: 'chat-option-text', text: o.text }),
    );
    return el('div', { class: 'chat-question', role: 'group' }, [
      el('div', { class: 'chat-q-head', text: questionHead(p) }),
      el('div', { class: 'chat-q-text', text: p.question || p.title || '' }),
      p.detail ? el('pre', { class: 'chat-q-detail', text: p.detail }) : '',
      ...rows,
    ]);
  }

  // ---- sending ----

  private async sendOrStop(): Promise<void> {
    if (this.sendButton.disabled) return;
    const ready = this.files.filter((f) => f.state === 'ready');
    const text = messageBody(this.box.value, ready);
    if (!text && this.working()) return this.stop();
    if (!text || this.blocked()) return;
    const files = this.files;
    this.box.value = '';
    this.files = [];
    this.drawComposer();
    await this.sendText(text, files, false);
  }

  private async sendText(text: string, files: Attached[], force: boolean): Promise<void> {
    if (!this.pane) return;
    if (!this.sends) {
      // no send route: the lines go into the terminal as keys
      this.host.typeKeys(promptKeys(text));
      setTimeout(() => this.host.typeKeys(ENTER), ENTER_DELAY_MS);
      return;
    }
    const entry: OutEntry = { key: this.nextKey++, text, state: 'sending', seen: new Set(this.conv.messages.filter((m) => m.role === 'user').map((m) => m.id)), files };
    this.outbox.push(entry);
    this.drawList(false);
    this.toBottom();
    const body: Send = { text, mode: 'send' };
    if (force) body.force = true;
    const a = await send('/api/chat/send', 'POST', body, { query: { pane: this.pane }, timeoutMs: 60000 });
    const out = sendOutcome(a.status, a.data, typeof navigator !== 'undefined' && navigator.onLine === false);
    if (out.kind === 'typed') this.outbox = this.outbox.filter((x) => x !== entry);
    else if (out.kind === 'sent') Object.assign(entry, { state: 'sent', messageId: out.messageId });
    else if (out.kind === 'queued' || out.kind === 'unconfirmed') entry.state = out.kind;
    else if (out.kind === 'failed') Object.assign(entry, { state: 'failed', reason: out.reason });
    else {
      this.outbox = this.outbox.filter((x) => x !== entry);
      this.refused(text, files, out.reason, out.typed ?? '');
    }
    this.outbox = settleOutbox(this.outbox, this.conv.messages);
    this.drawList(false);
  }

  // A refusal gives the text and files back to the empty box.
  private refused(text: string, files: Attached[], reason: string, typed: string): void {
    if (!this.box.value) {
      this.box.value = text;
      this.files = files;
    }
    this.drawComposer();
    if (reason !== 'busy-input') return this.note(refusalNote(reason), 8000);
    this.pending = { text, typed };
    this.noteEl.replaceChildren(
      el('div', { class: 'chat-replace', role: 'dialog' }, [
        el('strong', { text: "Replace what's typed at the computer?" }),
        el('pre', { class: 'chat-typed', text: typed }),
        el('p', { class: 'note', text: 'Replacing clears it from the agent\'s input.' }),
        el('div', { class: 'buttons' }, [
          button('cancel', () => ((this.pending = null), this.note(''))),
          button('replace', () => {
            const p = this.pending;
            this.pending = null;
            this.note('');
            if (!p) return;
            this.box.value = '';
            const again = this.files;
            this.files = [];
            this.drawComposer();
            void this.sendText(p.text, again, true);
          }, { class: 'chat-replace-go' }),
        ]),
      ]),
    );
    this.noteEl.classList.remove('hidden');
  }

  private async stop(): Promise<void> {
    if (!this.pane || this.stopping) return;
    this.stopping = true;
    this.drawComposer();
    const a = await send('/api/chat/stop', 'POST', {}, { query: { pane: this.pane } }).then(narrowed<StopAnswer>());
    this.stopping = false;
    if (!a.ok) this.note((a.data as Refusal | null)?.reason === 'sending' ? refusalNote('sending') : "Couldn't stop.", 6000);
    await this.poll();
  }

  // ---- attachments ----

  private async attach(f: File): Promise<void> {
    const info = this.uploads;
    if (!info) return;
    const why = attachRefusal({ name: f.name, type: f.type, size: f.size }, info);
    const a: Attached = { name: f.name, state: why ? 'failed' : 'uploading', reason: why ?? undefined };
    this.files.push(a);
    this.drawComposer();
    if (why) return;
    let status = 0;
    let data: unknown = null;
    try {
      const res = await fetch('/api/upload' + query({ name: f.name }), { method: 'POST', body: f, credentials: 'same-origin', headers: { 'content-type': f.type || 'application/octet-stream' } });
      status = res.status;
      data = await res.json().catch(() => null);
    } catch {
      status = 0;
    }
    const d = data as { path?: unknown; name?: unknown } | null;
    if (status >= 200 && status < 300 && typeof d?.path === 'string') Object.assign(a, { state: 'ready', path: d.path, name: typeof d.name === 'string' ? d.name : a.name });
    else Object.assign(a, { state: 'failed', reason: status === 0 ? 'not sent' : uploadFailure(status, data, { name: f.name, type: f.type }, info) });
    this.drawComposer();
  }
}

// What an item's drawing depends on: the same objects draw the same.
function signature(it: Item, md: boolean): unknown {
  if (it.kind === 'turn') return it.at;
  if (it.kind === 'message') return md ? it.src : it.src.id;
  return it.calls.map((c) => `${c.m.id}:${c.i}:${c.result ? (c.result.b.isError ? 'x' : 'r') : '-'}:${c.diffs.length}`).join('|');
}

