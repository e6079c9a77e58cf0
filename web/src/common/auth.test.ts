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
// with the share answering each request by `answer(path, pin)`.
async function page(hash: string, answer: (path: string, pin: string | null) => number, stored: string | null = null) {
  localStorage.clear();
  if (stored) localStorage.setItem(PIN_KEY, stored);
  history.replaceState(null, '', '/s/work' + hash);
  const sent: Sent[] = [];
  window.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = new URL(String(input), location.origin).pathname;
    const pin = new Headers(init?.headers).get(PIN_HEADER);
    sent.push({ path, pin });
    const status = answer(path, pin);
    return new Response(status === 200 ? '{}' : 'x', { status, headers: status === 200 ? { [TICKET_HEADER]: 'socket.1.sig' } : {} });
  }) as typeof fetch;
  const assign = vi.fn();
  Object.defineProperty(location, 'assign', { value: assign, configurable: true });
  vi.resetModules();
  await import('./auth');
  // the module the page's login half keeps its tickets in
  const { signed } = await import('../lib/pin');
  return { sent, assign, signed };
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
