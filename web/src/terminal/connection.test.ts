import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openEarly, socketURL, TerminalConnection, type ConnectionHooks } from './connection';

class FakeWS {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  static all: FakeWS[] = [];
  readyState = FakeWS.CONNECTING;
  binaryType = 'blob';
  sent: (string | Uint8Array)[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code: number }) => void) | null = null;
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {
    FakeWS.all.push(this);
  }
  send(d: string | Uint8Array) {
    this.sent.push(d);
  }
  close() {
    this.readyState = FakeWS.CLOSED;
  }
  open() {
    this.readyState = FakeWS.OPEN;
    this.onopen?.();
  }
  output(bytes: number) {
    const b = new Uint8Array(bytes + 1).fill(0x41);
    b[0] = 0x30;
    this.onmessage?.({ data: b.buffer });
  }
  closeWith(code: number) {
    this.readyState = FakeWS.CLOSED;
    this.onclose?.({ code });
  }
  kinds(): string[] {
    return this.sent.map((s) => (typeof s === 'string' ? 'text' : String.fromCharCode(s[0])));
  }
}

let versionAnswer: { status: number; json: boolean } = { status: 404, json: false };

function hooks() {
  const log: string[] = [];
  const drawers: (() => void)[] = [];
  const h: ConnectionHooks = {
    size: () => ({ columns: 80, rows: 24 }),
    write: (d, done) => {
      if (typeof d === 'string') log.push(`write ${JSON.stringify(d)}`);
      if (done) drawers.push(done);
    },
    resetTerminal: () => log.push('reset'),
    title: (t) => log.push(`title ${t}`),
    preferences: () => {},
    opened: () => log.push('opened'),
    status: (t, e) => log.push(`status ${t}${e ? ' (error)' : ''}`),
    down: (r) => log.push(`down ${r}`),
  };
  return { h, log, drawers };
}

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeWS.all = [];
  versionAnswer = { status: 404, json: false };
  vi.stubGlobal('WebSocket', FakeWS);
  vi.stubGlobal('navigator', { onLine: true });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string) => {
      if (path === '/token') return new Response(JSON.stringify({ token: 'T' }), { headers: { 'content-type': 'application/json' } });
      if (path === '/api/version')
        return new Response('{}', { status: versionAnswer.status, headers: { 'content-type': versionAnswer.json ? 'application/json' : 'text/plain' } });
      return new Response('not found', { status: 404 });
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function connected() {
  const t = hooks();
  const c = new TerminalConnection('ws://h/ws?client=abc', t.h, 'work');
  c.connectNow();
  await settle();
  const ws = FakeWS.all[FakeWS.all.length - 1];
  ws.open();
  return { ...t, c, ws };
}

describe('terminal connection', () => {
  it('sends the token and size first, then a resize, over the tty subprotocol', async () => {
    const { ws, log } = await connected();
    expect(ws.protocols).toEqual(['tty']);
    expect(ws.binaryType).toBe('arraybuffer');
    expect(ws.sent[0]).toBe('{"AuthToken":"T","columns":80,"rows":24}');
    expect(new TextDecoder().decode(ws.sent[1] as Uint8Array)).toBe('1{"columns":80,"rows":24}');
    expect(log).toEqual(['down null', 'status work', 'opened']);
  });

  it('pauses once above 131,072 waiting bytes and resumes once drawn below 16,384', async () => {
    const { ws, drawers } = await connected();
    for (let i = 0; i < 40; i++) ws.output(4096);
    expect(ws.kinds().filter((k) => k === '2')).toHaveLength(1);
    drawers.slice(0, 35).forEach((d) => d());
    expect(ws.kinds().filter((k) => k === '3')).toHaveLength(0);
    drawers.slice(35).forEach((d) => d());
    expect(ws.kinds().filter((k) => k === '3')).toHaveLength(1);
  });

  it('stops on 4004 with its text, line and card, and does not retry', async () => {
    const { ws, log } = await connected();
    log.length = 0;
    ws.closeWith(4004);
    expect(log).toEqual([
      'status no free terminals (error)',
      'write "\\r\\n\\u001b[38;5;203m[quorvel-tunnel] no free terminals\\u001b[0m\\r\\n"',
      'down no-pty',
    ]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeWS.all).toHaveLength(1);
  });

  it('on 4003 asks the share once, so that a login signed out in this browser signs in again', async () => {
    const { ws, log } = await connected();
    log.length = 0;
    const asked = (fetch as unknown as { mock: { calls: unknown[][] } }).mock.calls.length;
    ws.closeWith(4003);
    await settle();
    expect(log).toEqual(['status signed out (error)', 'write "\\r\\n\\u001b[38;5;203m[quorvel-tunnel] signed out\\u001b[0m\\r\\n"', 'down signed-out']);
    const calls = (fetch as unknown as { mock: { calls: unknown[][] } }).mock.calls.slice(asked);
    expect(calls.map((c) => c[0])).toEqual(['/api/version']);
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeWS.all).toHaveLength(1);
  });

  it('stops on 4005, the share stopped, with the stopped card, no line under it and no retry', async () => {
    const { ws, log } = await connected();
    log.length = 0;
    ws.closeWith(4005);
    expect(log).toEqual(['status qv stopped (error)', 'down stopped']);
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeWS.all).toHaveLength(1);
    expect(log).not.toContain('status reconnecting…');
  });

  it.each([
    [{ status: 200, json: true }, 'terminal'],
    [{ status: 200, json: false }, 'machine'],
    [{ status: 502, json: true }, 'machine'],
  ])('retries 1006 after 400, 800 ... and after the eighth retry shows the card (version %j: %s)', async (answer, card) => {
    versionAnswer = answer;
    const { ws, log } = await connected();
    ws.closeWith(1006);
    const delays: number[] = [];
    for (let i = 0; i < 8; i++) {
      const before = FakeWS.all.length;
      let waited = 0;
      while (FakeWS.all.length === before) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      delays.push(waited);
      FakeWS.all[FakeWS.all.length - 1].closeWith(1006);
    }
    expect(delays).toEqual([400, 800, 1600, 3200, 6400, 8000, 8000, 8000]);
    await settle();
    await vi.advanceTimersByTimeAsync(10);
    expect(log).toContain('status not connected (error)');
    expect(log[log.length - 1]).toBe(`down ${card}`);
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeWS.all).toHaveLength(9);
  });

  it('holds what is typed while the terminal is away and sends it, in order, once it drew again', async () => {
    const typed = (ws: FakeWS) => ws.sent.filter((s) => typeof s !== 'string' && s[0] === 0x30).map((s) => new TextDecoder().decode((s as Uint8Array).slice(1)));
    const { c, ws } = await connected();
    // opened, not drawn yet: the pane's program is not there to read it
    c.send('a');
    expect(typed(ws)).toEqual([]);
    ws.output(3);
    expect(typed(ws)).toEqual(['a']);
    c.send('b');
    expect(typed(ws)).toEqual(['a', 'b']);
    // a restart's hand-over: closed, reconnecting, open, drawn
    ws.closeWith(1012);
    c.send('echo ');
    c.send('held\r');
    await vi.advanceTimersByTimeAsync(400);
    await settle();
    const again = FakeWS.all[1];
    c.send('!');
    again.open();
    expect(typed(again)).toEqual([]);
    again.output(3);
    expect(typed(again)).toEqual(['echo ', 'held\r', '!']);
    expect(typed(ws)).toEqual(['a', 'b']);
    // a socket that ends for good takes nothing along to a later one
    again.closeWith(4005);
    c.send('lost');
    c.connectNow();
    await settle();
    const third = FakeWS.all[2];
    third.open();
    third.output(3);
    expect(typed(third)).toEqual([]);
  });

  it('resets the terminal on the first output after a reconnection only', async () => {
    const { ws, log } = await connected();
    ws.output(3);
    expect(log).not.toContain('reset');
    ws.closeWith(1006);
    await vi.advanceTimersByTimeAsync(400);
    await settle();
    const again = FakeWS.all[1];
    again.open();
    again.output(3);
    again.output(3);
    expect(log.filter((l) => l === 'reset')).toHaveLength(1);
  });

  it('waits for the network while offline', async () => {
    const { ws, log } = await connected();
    vi.stubGlobal('navigator', { onLine: false });
    ws.closeWith(1006);
    expect(log.slice(-2)).toEqual(['status offline (error)', 'down network']);
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeWS.all).toHaveLength(1);
  });

  it('ends all reconnection when the page is left', async () => {
    const { c, ws, log } = await connected();
    c.leave();
    log.length = 0;
    ws.closeWith(1006);
    await vi.advanceTimersByTimeAsync(60000);
    expect(log).toEqual([]);
    expect(FakeWS.all).toHaveLength(1);
    c.connectNow();
    await settle();
    expect(FakeWS.all).toHaveLength(1);
  });

  it('takes on the socket opened as the page started: open already, what it said kept, one token read', async () => {
    openEarly('ws://h/ws?client=abc');
    await settle();
    expect(FakeWS.all.length).toBe(1);
    const ws = FakeWS.all[0];
    ws.readyState = FakeWS.OPEN;
    ws.output(3);
    const t = hooks();
    const c = new TerminalConnection('ws://h/ws?client=abc', t.h, 'work');
    c.connectNow();
    await settle();
    expect(FakeWS.all.length).toBe(1);
    expect(ws.sent[0]).toBe('{"AuthToken":"T","columns":80,"rows":24}');
    expect(t.log).toEqual(['down null', 'status work', 'opened']);
    expect(t.drawers.length).toBe(1);
    expect(c.isOpen).toBe(true);
    expect((fetch as unknown as { mock: { calls: unknown[][] } }).mock.calls.filter(([p]) => p === '/token').length).toBe(1);
  });

  it('sends nothing before the token, though fitting the terminal for its size resizes it', async () => {
    for (const early of [false, true]) {
      FakeWS.all = [];
      if (early) {
        openEarly('ws://h/ws?client=abc');
        await settle();
        // open before the page takes it on
        FakeWS.all[0].readyState = FakeWS.OPEN;
      }
      const t = hooks();
      let c: TerminalConnection | null = null;
      let columns = 80;
      // the terminal's fit: it resizes the terminal, which tells the connection
      t.h.size = () => {
        if (columns === 80) {
          columns = 120;
          c?.resize();
        }
        return { columns, rows: 40 };
      };
      c = new TerminalConnection('ws://h/ws?client=abc', t.h, 'work');
      c.connectNow();
      await settle();
      const ws = FakeWS.all.at(-1)!;
      if (!early) ws.open();
      expect(ws.sent[0], early ? 'an early socket' : 'its own socket').toBe('{"AuthToken":"T","columns":120,"rows":40}');
      expect(ws.kinds().slice(1)).toEqual(['1']);
    }
  });

  it('tells each size once: the resize the terminal makes as it opens is not sent again', async () => {
    const t = hooks();
    let size = { columns: 80, rows: 24 };
    t.h.size = () => size;
    // the terminal, built as the socket opens, is resized to the size told
    t.h.opened = () => c.resize();
    const c = new TerminalConnection('ws://h/ws?client=abc', t.h, 'work');
    c.connectNow();
    await settle();
    const ws = FakeWS.all.at(-1)!;
    ws.open();
    const resizes = () => ws.sent.slice(1).map((m) => new TextDecoder().decode(m as Uint8Array));
    expect(resizes()).toEqual(['1{"columns":80,"rows":24}']);
    c.resize();
    expect(resizes()).toHaveLength(1);
    size = { columns: 100, rows: 30 };
    c.resize();
    c.resize();
    expect(resizes()).toEqual(['1{"columns":80,"rows":24}', '1{"columns":100,"rows":30}']);
  });

  it('opens a socket of its own when the early one closed or was for another address', async () => {
    openEarly('ws://h/ws?client=abc');
    await settle();
    FakeWS.all[0].readyState = FakeWS.CLOSED;
    const c = new TerminalConnection('ws://h/ws?client=abc', hooks().h, 'work');
    c.connectNow();
    await settle();
    expect(FakeWS.all.length).toBe(2);
    openEarly('ws://h/ws?client=other');
    await settle();
    const d = new TerminalConnection('ws://h/ws?client=abc', hooks().h, 'work');
    d.connectNow();
    await settle();
    expect(FakeWS.all.length).toBe(4);
    FakeWS.all[3].open();
    expect(FakeWS.all[3].sent.length).toBe(2);
    expect(FakeWS.all[2].sent.length).toBe(0);
    expect(FakeWS.all[2].readyState).toBe(FakeWS.CLOSED);
  });

  it('builds the socket address after the page', () => {
    expect(socketURL({ protocol: 'https:', host: 'a.test' } as Location, 'work', 'abc')).toBe('wss://a.test/ws?session=work&client=abc');
    expect(socketURL({ protocol: 'http:', host: '127.0.0.1:8' } as Location, undefined, 'abc')).toBe('ws://127.0.0.1:8/ws?client=abc');
  });
});
