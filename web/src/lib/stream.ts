// One client for the share's event streams: a websocket whose text messages
// are {"event", "data", "id"}, falling back for good to server-sent events on
// the same path after two sockets that never opened.

import { signed } from './pin';

export const STREAM_DELAYS = [500, 1000, 2000, 4000, 8000];

export interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  close(): void;
}

export interface EventSourceLike {
  addEventListener(type: string, fn: (ev: { data?: unknown; lastEventId?: string }) => void): void;
  close(): void;
}

export interface StreamDeps {
  socket(url: string): SocketLike;
  eventSource(url: string): EventSourceLike;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(t: unknown): void;
}

export type StreamHandler = (data: string, id: string) => void;

// A websocket message as the share writes it.
export interface StreamMessage {
  event?: unknown;
  data?: unknown;
  id?: unknown;
}

export function streamURLs(loc: { protocol: string; host: string }, path: string): { ws: string; sse: string } {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return { ws: `${scheme}//${loc.host}${path}`, sse: `${loc.protocol}//${loc.host}${path}` };
}

export class LiveStream {
  private readonly handlers = new Map<string, Set<StreamHandler>>();
  private socket: SocketLike | null = null;
  private source: EventSourceLike | null = null;
  private timer: unknown = null;
  private failedOpens = 0;
  private drops = 0;
  private closed = false;
  private sse = false;
  lastEventId = '';

  constructor(
    private readonly urls: { ws: string; sse: string },
    private readonly deps: StreamDeps,
  ) {}

  get usingEventSource(): boolean {
    return this.sse;
  }

  on(event: string, fn: StreamHandler): this {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(fn);
    if (this.source && event !== 'error') this.listenSSE(this.source, event);
    return this;
  }

  start(): this {
    this.open();
    return this;
  }

  close(): void {
    this.closed = true;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    const s = this.socket;
    this.socket = null;
    s?.close();
    this.source?.close();
    this.source = null;
  }

  private emit(event: string, data: string, id: string): void {
    if (id) this.lastEventId = id;
    for (const fn of this.handlers.get(event) ?? []) {
      try {
        fn(data, id);
      } catch {
        // one handler's fault does not stop the stream
      }
    }
  }

  private open(): void {
    if (this.closed) return;
    if (this.sse) {
      this.openSSE();
      return;
    }
    let opened = false;
    let s: SocketLike;
    try {
      s = this.deps.socket(this.urls.ws);
    } catch {
      this.failedOpen();
      return;
    }
    this.socket = s;
    s.onopen = () => {
      opened = true;
    };
    s.onmessage = (ev) => {
      if (typeof ev.data !== 'string') return;
      let m: unknown;
      try {
        m = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (!m || typeof m !== 'object') return;
      const { event, data, id } = m as StreamMessage;
      if (typeof event !== 'string' || !event) return;
      this.emit(event, data === undefined ? '' : JSON.stringify(data), typeof id === 'string' ? id : id === undefined ? '' : String(id));
    };
    s.onerror = () => {};
    s.onclose = () => {
      if (this.socket !== s || this.closed) return;
      this.socket = null;
      if (!opened) this.failedOpen();
      else this.dropped();
    };
  }

  private failedOpen(): void {
    this.failedOpens++;
    if (this.failedOpens >= 2) {
      this.sse = true;
      this.emit('error', '', '');
      this.open();
      return;
    }
    this.dropped();
  }

  private dropped(): void {
    this.emit('error', '', '');
    const delay = STREAM_DELAYS[Math.min(this.drops, STREAM_DELAYS.length - 1)];
    this.drops++;
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      this.open();
    }, delay);
  }

  private openSSE(): void {
    const src = this.deps.eventSource(this.urls.sse);
    this.source = src;
    for (const event of this.handlers.keys()) if (event !== 'error') this.listenSSE(src, event);
    src.addEventListener('error', () => this.emit('error', '', ''));
  }

  private listenSSE(src: EventSourceLike, event: string): void {
    src.addEventListener(event, (ev) => this.emit(event, typeof ev.data === 'string' ? ev.data : '', ev.lastEventId ?? ''));
  }
}

export function browserStream(path: string): LiveStream {
  return new LiveStream(streamURLs(location, path), {
    // signed at each open: a ticket is short-lived, and a reopen needs a fresh one
    socket: (url) => new WebSocket(signed(url)) as unknown as SocketLike,
    eventSource: (url) => new EventSource(signed(url), { withCredentials: true }) as unknown as EventSourceLike,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  });
}
