// The terminal socket: token, open, first message, flow control, close codes
// and reconnection with back-off.

import { request } from '../common/api';
import { FlowControl } from '../lib/flow';
import { signed } from '../lib/pin';
import {
  authMessage,
  decodeServer,
  encodeInput,
  encodePause,
  encodeResize,
  encodeResume,
  SUBPROTOCOL,
  tokenFrom,
} from '../lib/protocol';
import { Backoff, closeOutcome, exhaustedCard, finalLine, type DownReason } from '../lib/reconnect';

export interface ConnectionHooks {
  size(): { columns: number; rows: number };
  // Writes output; `done` is called once the terminal has drawn it.
  write(data: Uint8Array | string, done?: () => void): void;
  resetTerminal(): void;
  title(title: string): void;
  preferences(p: Record<string, unknown>): void;
  opened(): void;
  status(text: string, error?: boolean): void;
  down(reason: DownReason | null): void;
}

// The most typed while the terminal is away that is kept for it: a few pages
// of pasted text; beyond it the status line says that more is not kept.
const HELD_MOST = 64 * 1024;

export class TerminalConnection {
  private ws: WebSocket | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private leaving = false;
  private everOpened = false;
  private resetOnOutput = false;
  private readonly flow = new FlowControl();
  private readonly backoff = new Backoff();
  private attempt = 0;
  // What was typed while the terminal was not there (opening, reconnecting,
  // a restart's hand-over): sent in order once the terminal is back, that is
  // once it drew again on a socket that opened; dropped only when the socket
  // ended for good.
  private back = false;
  private ended = false; // closed for good, its card shown: nothing is held for it
  private held: Uint8Array[] = [];
  private heldBytes = 0;
  // the socket whose first message (the token) has gone: nothing goes before it
  private authed: WebSocket | null = null;
  // the size its last resize told ("columns x rows"): the same size is not told again
  private toldSize = '';

  constructor(
    private readonly url: string,
    private readonly hooks: ConnectionHooks,
    private readonly openText: string,
  ) {}

  get isOpen(): boolean {
    return this.ws?.readyState === WebSocket.OPEN;
  }

  get isClosed(): boolean {
    return !this.ws || this.ws.readyState === WebSocket.CLOSED || this.ws.readyState === WebSocket.CLOSING;
  }

  // Connects now with the retry count reset, unless a socket is open or opening.
  connectNow(): void {
    if (this.leaving) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.backoff.reset();
    if (!this.isClosed) return;
    this.ended = false;
    void this.connect();
  }

  private async connect(): Promise<void> {
    if (this.leaving) return;
    const attempt = ++this.attempt;
    // the socket opened as the page's code started, when it is for this
    // address and still opening or open
    const given = early?.url === this.url ? early.socket : null;
    if (early && !given) void early.socket.then((r) => r?.ws.close());
    early = null;
    const ready = given ? await given : null;
    if (ready && (this.leaving || attempt !== this.attempt || ready.ws.readyState > WebSocket.OPEN)) ready.ws.close();
    if (this.leaving || attempt !== this.attempt) return;
    if (ready && ready.ws.readyState <= WebSocket.OPEN) return this.attach(ready.ws, ready.token, ready.held);
    const answer = await request('/token', { timeoutMs: 10000 });
    if (this.leaving || attempt !== this.attempt) return;
    const token = tokenFrom(answer.ok ? answer.data : null);
    let ws: WebSocket;
    try {
      ws = new WebSocket(signed(this.url), [SUBPROTOCOL]);
    } catch {
      this.reconnect();
      return;
    }
    ws.binaryType = 'arraybuffer';
    this.attach(ws, token, []);
  }

  // Takes a socket on: `held` is what it said before (the share says
  // nothing before the page's first message, and that waits for the open).
  private attach(ws: WebSocket, token: string, held: MessageEvent[]): void {
    this.ws = ws;
    ws.onopen = () => {
      if (ws !== this.ws) return;
      // (fitting the terminal for its size may resize it: that resize waits for the token)
      const { columns, rows } = this.hooks.size();
      ws.send(authMessage(token, columns, rows));
      this.authed = ws;
      this.toldSize = '';
      this.backoff.reset();
      this.flow.reset();
      this.resetOnOutput = this.everOpened;
      this.everOpened = true;
      this.back = false;
      this.hooks.down(null);
      this.hooks.status(this.openText);
      this.hooks.opened();
      this.resize();
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (ws !== this.ws) return;
      const m = decodeServer(ev.data as ArrayBuffer | string);
      if (!m) return;
      switch (m.kind) {
        case 'output': {
          if (this.resetOnOutput) {
            this.resetOnOutput = false;
            this.hooks.resetTerminal();
          }
          const n = m.data.length;
          if (this.flow.arrived(n) === 'pause') this.sendRaw(encodePause());
          this.hooks.write(m.data, () => {
            if (this.flow.drawn(n) === 'resume') this.sendRaw(encodeResume());
          });
          if (!this.back) this.cameBack();
          break;
        }
        case 'title':
          this.hooks.title(m.title);
          break;
        case 'preferences':
          this.hooks.preferences(m.preferences);
          break;
      }
    };
    ws.onclose = (ev: CloseEvent) => {
      if (ws !== this.ws) return;
      if (this.leaving) return;
      this.back = false;
      const outcome = closeOutcome(ev.code);
      if (outcome.final) {
        this.ended = true;
        this.dropHeld();
        this.hooks.status(outcome.text, true);
        if (!outcome.quiet) this.hooks.write(finalLine(outcome.text));
        if (outcome.card) this.hooks.down(outcome.card);
        // A sign-out of this browser's login (in another tab) leaves the
        // share answering 401, and that answer sends the page to sign in
        // again; a machine taken off the account keeps its card.
        if (outcome.card === 'signed-out') void request('/api/version', { timeoutMs: 5000 });
        return;
      }
      this.reconnect();
    };
    for (const m of held) ws.onmessage?.call(ws, m);
    // it opened before the page was built around it
    if (ws.readyState === WebSocket.OPEN) ws.onopen?.call(ws, new Event('open'));
  }

  private reconnect(): void {
    if (this.leaving || this.timer) return;
    const d = this.backoff.next(navigator.onLine);
    switch (d.kind) {
      case 'offline':
        this.hooks.status('offline', true);
        this.hooks.down('network');
        return;
      case 'exhausted':
        this.hooks.status('not connected', true);
        void request('/api/version', { timeoutMs: 5000 }).then((a) => {
          if (this.leaving) return;
          this.hooks.down(exhaustedCard(a.status === 200 && a.json, this.isClosed));
        });
        return;
      case 'retry':
        this.hooks.status('reconnecting…');
        this.timer = setTimeout(() => {
          this.timer = null;
          void this.connect();
        }, d.delay);
    }
  }

  private sendRaw(bytes: Uint8Array): void {
    if (this.ws?.readyState === WebSocket.OPEN) this.ws.send(bytes);
  }

  send(input: string | Uint8Array): void {
    if (!input.length) return;
    const bytes = encodeInput(input);
    if (this.back && this.isOpen) return this.ws!.send(bytes);
    if (this.leaving || this.ended) return;
    if (this.heldBytes + bytes.length > HELD_MOST) {
      this.hooks.status(`reconnecting… typing beyond ${HELD_MOST / 1024} KB is not kept`, true);
      return;
    }
    this.held.push(bytes);
    this.heldBytes += bytes.length;
  }

  private cameBack(): void {
    this.back = true;
    const held = this.held;
    this.dropHeld();
    for (const bytes of held) this.sendRaw(bytes);
  }

  private dropHeld(): void {
    this.held = [];
    this.heldBytes = 0;
  }

  resize(): void {
    if (!this.ws || this.authed !== this.ws) return;
    const { columns, rows } = this.hooks.size();
    if (columns <= 0 || rows <= 0 || `${columns}x${rows}` === this.toldSize || !this.isOpen) return;
    this.toldSize = `${columns}x${rows}`;
    this.sendRaw(encodeResize(columns, rows));
  }

  // Page hide: close the socket and stop reconnecting for good.
  leave(): void {
    this.leaving = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    try {
      this.ws?.close(1000);
    } catch {
      // already closing
    }
  }
}

// The terminal's socket opened as the page's code starts, beside what the
// page still fetches and builds: its token is read (that read also confirms
// a new login's pin) and the socket opened at once. The connection made for
// the same address takes it as its first.
let early: { url: string; socket: Promise<{ ws: WebSocket; token: string; held: MessageEvent[] } | null> } | null = null;

// Settles once the early socket is made (or could not be), or after `waitMs`.
export function earlySocketMade(waitMs: number): Promise<void> {
  const made = early?.socket.then(() => {}) ?? Promise.resolve();
  return Promise.race([made, new Promise<void>((r) => setTimeout(r, waitMs))]);
}

export function openEarly(url: string): void {
  early = {
    url,
    socket: request('/token', { timeoutMs: 10000 }).then((answer) => {
      try {
        const ws = new WebSocket(signed(url), [SUBPROTOCOL]);
        ws.binaryType = 'arraybuffer';
        const held: MessageEvent[] = [];
        ws.onmessage = (m) => held.push(m);
        return { ws, token: tokenFrom(answer.ok ? answer.data : null), held };
      } catch {
        return null;
      }
    }),
  };
}

export function socketURL(loc: Location, session: string | undefined, client: string): string {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  const q = new URLSearchParams();
  if (session) q.set('session', session);
  q.set('client', client);
  return `${scheme}//${loc.host}/ws?${q.toString()}`;
}
