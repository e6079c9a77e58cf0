import { describe, expect, it } from 'vitest';
import {
  askTickets,
  noteTicket,
  ownAddress,
  signed,
  signedOutAnswer,
  signInAddress,
  signInReason,
  SIGNED_OUT_KEY,
  storedPin,
  takePin,
  ticketKind,
  TICKET_RENEW_MS,
  ticketsAnswered,
  withTicket,
} from './pin';

const PIN = '0123456789abcdef0123456789abcdef';

describe('the login pin', () => {
  it('is taken from the fragment, which keeps the rest', () => {
    const cases: [string, string | null, string][] = [
      ['', null, ''],
      ['#qv-pin=' + PIN, PIN, ''],
      ['#top&qv-pin=' + PIN, PIN, '#top'],
      ['#qv-pin=' + PIN + '&a=1', PIN, '#a=1'],
      ['#qv-pin=short', null, ''],
      ['#qv-pin=' + PIN.toUpperCase(), null, ''],
      ['#other', null, '#other'],
    ];
    for (const [hash, pin, rest] of cases) expect(takePin(hash), hash).toEqual({ pin, rest });
  });

  it('is read from storage only when well formed, and storage may fail', () => {
    const store = (v: string | null) => ({ getItem: () => v, setItem: () => {} });
    expect(storedPin(store(PIN))).toBe(PIN);
    expect(storedPin(store('x'))).toBeNull();
    expect(storedPin(null)).toBeNull();
    expect(storedPin({ getItem: () => { throw new Error('denied'); }, setItem: () => {} })).toBeNull();
  });

  it('goes only to the page’s own share', () => {
    const origin = 'http://127.0.0.1:7681';
    const cases: [string, boolean][] = [
      ['/api/version', true],
      ['//evil.example/api', false],
      ['http://127.0.0.1:7681/api/x', true],
      ['ws://127.0.0.1:7681/ws?session=a', true],
      ['wss://127.0.0.1:7681/ws', false],
      ['http://127.0.0.1:3000/api/x', false],
      ['https://example.com/', false],
    ];
    for (const [url, own] of cases) expect(ownAddress(url, origin), url).toBe(own);
  });

  it('puts the ticket in the query, replacing an old one, before a fragment', () => {
    expect(withTicket('/api/docs/vault/stream', null)).toBe('/api/docs/vault/stream');
    expect(withTicket('/api/metrics/stream', '1.s')).toBe('/api/metrics/stream?qvt=1.s');
    expect(withTicket('ws://h:1/ws?session=a%20b&client=c', '2.t')).toBe('ws://h:1/ws?session=a+b&client=c&qvt=2.t');
    expect(withTicket('/x?qvt=old&y=1#f', '3.u')).toBe('/x?qvt=3.u&y=1#f');
  });

  it('signs each address with the ticket of its own kind, and no other address', () => {
    expect(ticketKind('/ws')).toBe('socket');
    expect(ticketKind('/api/metrics/stream')).toBe('stream');
    expect(ticketKind('/api/uploads/file')).toBe('download');
    expect(ticketKind('/api/agents')).toBe(null);
    expect(ticketKind('/token')).toBe(null);
    noteTicket('socket.1.s1 stream.1.t1 download.1.d1');
    expect(signed('ws://h:1/ws?session=a')).toBe('ws://h:1/ws?session=a&qvt=socket.1.s1');
    expect(signed('/api/chat/stream?pane=%251')).toBe('/api/chat/stream?pane=%251&qvt=stream.1.t1');
    expect(signed('/api/uploads/file?path=a')).toBe('/api/uploads/file?path=a&qvt=download.1.d1');
    expect(signed('/api/agents')).toBe('/api/agents');
    // a later answer replaces each kind it names
    noteTicket('stream.2.t2');
    noteTicket(null);
    expect(signed('/api/metrics/stream')).toBe('/api/metrics/stream?qvt=stream.2.t2');
    expect(signed('/ws')).toBe('/ws?qvt=socket.1.s1');
  });

  it('asks for tickets while it holds none or they grow old, one request at a time', () => {
    const t0 = 1_000_000;
    expect(askTickets(t0)).toBe(true);
    // another request while that one is on its way does not ask too
    expect(askTickets(t0)).toBe(false);
    // it failed: the next asks again
    ticketsAnswered(null, t0);
    expect(askTickets(t0 + 1)).toBe(true);
    ticketsAnswered('socket.9.s9 stream.9.t9 download.9.d9', t0 + 1);
    expect(signed('/ws')).toBe('/ws?qvt=socket.9.s9');
    expect(askTickets(t0 + 1)).toBe(false);
    expect(askTickets(t0 + TICKET_RENEW_MS)).toBe(false);
    // old: the next request asks, and the tickets it brings sign the addresses
    const old = t0 + 1 + TICKET_RENEW_MS;
    expect(askTickets(old)).toBe(true);
    // an answer without tickets keeps the old ones, and the next asks again
    ticketsAnswered('', old);
    expect(signed('/api/uploads/file?path=a')).toBe('/api/uploads/file?path=a&qvt=download.9.d9');
    expect(askTickets(old)).toBe(true);
    ticketsAnswered('socket.10.s10 stream.10.t10 download.10.d10', old);
    expect(signed('/ws')).toBe('/ws?qvt=socket.10.s10');
    expect(signed('/api/uploads/file?path=a')).toBe('/api/uploads/file?path=a&qvt=download.10.d10');
    expect(askTickets(old + 1)).toBe(false);
    // a clock set back asks again
    expect(askTickets(old - 1)).toBe(true);
    ticketsAnswered(null);
  });

  it('reads a 401 of the share’s API as a login that no longer stands', () => {
    const origin = 'http://127.0.0.1:7681';
    expect(signedOutAnswer(401, '/api/version', origin)).toBe(true);
    expect(signedOutAnswer(401, '/token', origin)).toBe(true);
    expect(signedOutAnswer(403, '/api/version', origin)).toBe(false);
    expect(signedOutAnswer(401, '/vault', origin)).toBe(false);
    expect(signedOutAnswer(401, 'https://example.com/api/x', origin)).toBe(false);
  });

  it('tells the sign-in page why the page came: a sign-out here, a login lost, or nothing known', () => {
    const store = (marks: Record<string, string>) => ({ getItem: (k: string) => marks[k] ?? null, setItem: () => {} });
    expect(signInReason(store({ [SIGNED_OUT_KEY]: '1' }), PIN)).toBe('signed-out');
    expect(signInReason(store({ [SIGNED_OUT_KEY]: '1' }), null)).toBe('signed-out');
    expect(signInReason(store({ [SIGNED_OUT_KEY]: '' }), PIN)).toBe('lost');
    expect(signInReason(store({}), PIN)).toBe('lost');
    expect(signInReason(store({}), null)).toBeNull();
    expect(signInReason(null, PIN)).toBe('lost');
    expect(signInReason({ getItem: () => { throw new Error('denied'); }, setItem: () => {} }, null)).toBeNull();
    expect(signInAddress('/s/work?x=1', 'lost')).toBe('/login?next=%2Fs%2Fwork%3Fx%3D1&why=lost');
    expect(signInAddress('/', 'signed-out')).toBe('/login?next=%2F&why=signed-out');
    expect(signInAddress('/', null)).toBe('/login?next=%2F');
  });
});
