// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PIN_HEADER, PIN_KEY, TICKET_HEADER } from '../lib/pin';

const GIVEN = 'a'.repeat(32);
const KEPT = 'b'.repeat(32);

interface Sent {
  path: string;
  pin: string | null;
}

// Installs the page's login half on a page whose address carries `hash`,
// with the share answering each request by `answer(path, pin)`, and giving
// tickets (numbered by the answers that gave them) as the share does: to a
// request with the pin that asks for them. `asked` lists those requests.
async function page(hash: string, answer: (path: string, pin: string | null) => number, stored: string | null = null) {
  localStorage.clear();
  if (stored) localStorage.setItem(PIN_KEY, stored);
  history.replaceState(null, '', '/s/work' + hash);
  const sent: Sent[] = [];
  const asked: string[] = [];
  window.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = new URL(String(input), location.origin).pathname;
    const headers = new Headers(init?.headers);
    const pin = headers.get(PIN_HEADER);
    sent.push({ path, pin });
    const status = answer(path, pin);
    const asks = headers.has(TICKET_HEADER);
    if (asks) asked.push(path);
    const n = asked.length;
    const tickets = status === 200 && pin && asks ? { [TICKET_HEADER]: `socket.${n}.sig download.${n}.sig` } : undefined;
    return new Response(status === 200 ? '{}' : 'x', { status, headers: tickets });
  }) as typeof fetch;
  const assign = vi.fn();
  Object.defineProperty(location, 'assign', { value: assign, configurable: true });
  vi.resetModules();
  await import('./auth');
  // the module the page's login half keeps its tickets in
  const { signed } = await import('../lib/pin');
  return { sent, asked, assign, signed };
}

describe('the login pin of the address', () => {
  beforeEach(() => vi.useRealTimers());
  afterEach(() => localStorage.clear());

  it('rides on the first request, which confirms it: no request of its own', async () => {
    const { sent, signed } = await page('#qv-pin=' + GIVEN, () => 200);
    expect(location.hash).toBe('');
    const [a, b] = await Promise.all([fetch('/token'), fetch('/api/version')]);
    expect(a.status).toBe(200);
    expect(b.status).toBe(200);
    expect(sent).toEqual([
      { path: '/token', pin: GIVEN },
      { path: '/api/version', pin: GIVEN },
    ]);
    expect(localStorage.getItem(PIN_KEY)).toBe(GIVEN);
    expect(signed('/ws?session=work')).toContain('qvt=socket.1.sig');
  });

  it('refused (401), is dropped: the request goes again with the kept pin and nothing signs out', async () => {
    const { sent, assign } = await page('#qv-pin=' + GIVEN, (_p, pin) => (pin === KEPT ? 200 : 401), KEPT);
    const res = await fetch('/token');
    expect(res.status).toBe(200);
    await fetch('/api/version');
    expect(sent.map((s) => s.pin)).toEqual([GIVEN, KEPT, KEPT]);
    expect(localStorage.getItem(PIN_KEY)).toBe(KEPT);
    expect(assign).not.toHaveBeenCalled();
  });

  it('is kept only after a 2xx answer: another failure leaves it for the next request', async () => {
    let n = 0;
    const { sent } = await page('#qv-pin=' + GIVEN, () => (n++ === 0 ? 503 : 200));
    expect((await fetch('/api/version')).status).toBe(503);
    expect(localStorage.getItem(PIN_KEY)).toBe(null);
    await fetch('/api/version');
    expect(sent.map((s) => s.pin)).toEqual([GIVEN, GIVEN]);
    expect(localStorage.getItem(PIN_KEY)).toBe(GIVEN);
  });

  it('the same as the kept one is not asked about; other origins never see a pin', async () => {
    const { sent } = await page('#qv-pin=' + KEPT, () => 200, KEPT);
    await fetch('/api/version');
    await fetch('https://elsewhere.example/x');
    expect(sent).toEqual([
      { path: '/api/version', pin: KEPT },
      { path: '/x', pin: null },
    ]);
  });

  it('asks for tickets while it holds none, then once they grow old: its socket and downloads open after an hour', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2027-01-01T10:00:00Z'));
    const { asked, signed } = await page('', () => 200, KEPT);
    // the page's first reads go together: one of them asks
    await Promise.all([fetch('/token'), fetch('/api/version'), fetch('/api/agents')]);
    expect(asked).toEqual(['/token']);
    expect(signed('/ws?session=work')).toContain('qvt=socket.1.sig');
    // the answers after it carry none, asked for none
    vi.setSystemTime(new Date('2027-01-01T10:09:00Z'));
    await fetch('/api/windows');
    expect(asked).toEqual(['/token']);
    // an hour on, the next read asks, and the socket and a download take its tickets
    vi.setSystemTime(new Date('2027-01-01T11:01:00Z'));
    await fetch('/token');
    await fetch('/api/version');
    expect(asked).toEqual(['/token', '/token']);
    expect(signed('/ws?session=work')).toContain('qvt=socket.2.sig');
    expect(signed('/api/uploads/file?path=a.png')).toContain('qvt=download.2.sig');
  });

  it('a request that asked and got no tickets leaves the asking to the next', async () => {
    let n = 0;
    const { asked, signed } = await page('', () => (n++ === 0 ? 503 : 200), KEPT);
    expect((await fetch('/api/version')).status).toBe(503);
    expect(signed('/ws')).toBe('/ws');
    await fetch('/api/version');
    expect(asked).toEqual(['/api/version', '/api/version']);
    expect(signed('/ws')).toContain('qvt=socket.2.sig');
  });

  it('an answer that the login no longer stands signs in again, once, and never while signing out', async () => {
    const { assign } = await page('', () => 401, KEPT);
    await fetch('/api/version');
    await fetch('/api/version');
    expect(assign).toHaveBeenCalledTimes(1);
    // The page held a pin of its login: the sign-in page says the login was lost.
    expect(assign).toHaveBeenCalledWith('/login?next=' + encodeURIComponent('/s/work') + '&why=lost');
    const again = await page('', () => 401, KEPT);
    (await import('./auth')).leavePage();
    await fetch('/api/version');
    expect(again.assign).not.toHaveBeenCalled();
  });
});
