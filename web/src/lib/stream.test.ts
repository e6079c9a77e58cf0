import { describe, expect, it } from 'vitest';
import { LiveStream, streamURLs, type EventSourceLike, type SocketLike } from './stream';

class FakeSocket implements SocketLike {
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    this.closed = true;
  }
}

class FakeSource implements EventSourceLike {
  listeners = new Map<string, ((ev: { data?: unknown; lastEventId?: string }) => void)[]>();
  constructor(readonly url: string) {}
  addEventListener(type: string, fn: (ev: { data?: unknown; lastEventId?: string }) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  fire(type: string, data: string, id: string) {
    for (const fn of this.listeners.get(type) ?? []) fn({ data, lastEventId: id });
  }
  close() {}
}

function setup() {
  const sockets: FakeSocket[] = [];
  const sources: FakeSource[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const got: string[] = [];
  const s = new LiveStream(streamURLs({ protocol: 'https:', host: 'h.test' }, '/api/x/stream'), {
    socket: (u) => {
      const f = new FakeSocket(u);
      sockets.push(f);
      return f;
    },
    eventSource: (u) => {
      const f = new FakeSource(u);
      sources.push(f);
      return f;
    },
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => {},
  });
  s.on('tick', (d, id) => got.push(`tick ${d} ${id}`)).on('error', () => got.push('error'));
  return { s, sockets, sources, timers, got };
}

describe('live streams', () => {
  it('turns socket messages into named events with JSON data and ids', () => {
    const { s, sockets, got } = setup();
    s.start();
    expect(sockets[0].url).toBe('wss://h.test/api/x/stream');
    sockets[0].onopen!({});
    sockets[0].onmessage!({ data: JSON.stringify({ event: 'tick', data: { n: 1 }, id: '7' }) });
    sockets[0].onmessage!({ data: 'not json' });
    sockets[0].onmessage!({ data: JSON.stringify({ event: 'other', data: 1 }) });
    expect(got).toEqual(['tick {"n":1} 7']);
    expect(s.lastEventId).toBe('7');
  });

  it('reopens after each drop after 500, 1000, 2000, 4000, then 8000 ms', () => {
    const { s, sockets, timers, got } = setup();
    s.start();
    for (let i = 0; i < 7; i++) {
      const sock = sockets[sockets.length - 1];
      sock.onopen!({});
      sock.onclose!({});
      timers[timers.length - 1].fn();
    }
    expect(timers.map((t) => t.ms)).toEqual([500, 1000, 2000, 4000, 8000, 8000, 8000]);
    expect(got.filter((g) => g === 'error')).toHaveLength(7);
    expect(sockets).toHaveLength(8);
    expect(s.usingEventSource).toBe(false);
  });

  it('switches to server-sent events for good after two sockets that never opened', () => {
    const { s, sockets, sources, timers, got } = setup();
    s.start();
    sockets[0].onclose!({});
    expect(timers[0].ms).toBe(500);
    timers[0].fn();
    sockets[1].onclose!({});
    expect(s.usingEventSource).toBe(true);
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('https://h.test/api/x/stream');
    sources[0].fire('tick', '{"n":2}', '9');
    expect(got).toContain('tick {"n":2} 9');
    expect(sockets).toHaveLength(2);
  });

  it('does nothing after close', () => {
    const { s, sockets, timers, got } = setup();
    s.start();
    s.close();
    expect(sockets[0].closed).toBe(true);
    sockets[0].onclose!({});
    expect(timers).toHaveLength(0);
    expect(got).toEqual([]);
  });
});
