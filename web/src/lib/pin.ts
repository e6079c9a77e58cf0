// The login's pin: the share hands it to the page once, in the fragment of
// the address a login ends on ("#qv-pin=…"), and the page keeps it in its
// origin's storage. The login cookie reaches every port of the host, so the
// share takes it alone only for pages and files; requests send the pin too
// (a header), and addresses that cannot carry a header (event streams,
// sockets, downloads) carry a short-lived ticket the share gave in an answer
// to the pin: one for each of those kinds, each opening only its own kind.
// The share gives them only to a request that asks (the ticket header), and
// the page asks only while it holds none or its own grow old.

import type { KeyValueStore } from './clientid';

export const PIN_KEY = 'quorvel.pin';
// Set when this browser signs out here (in any tab of the origin), until a
// login is taken again.
export const SIGNED_OUT_KEY = 'quorvel.signed-out';
export const PIN_HEADER = 'x-quorvel-pin';
export const TICKET_HEADER = 'x-quorvel-ticket';
export const TICKET_PARAM = 'qvt';
// A request's ticket header asks for fresh tickets.
export const TICKET_ASK = 'ask';
// How old the page's tickets grow before its next request asks for new ones:
// well inside their hour, counted on the page's own clock (the share's may
// differ from it).
export const TICKET_RENEW_MS = 10 * 60 * 1000;

const PIN = /^[0-9a-f]{32}$/;

// The pin in a fragment, and the fragment without it ("" when nothing is left).
export function takePin(hash: string): { pin: string | null; rest: string } {
  const body = hash.startsWith('#') ? hash.slice(1) : hash;
  let pin: string | null = null;
  const kept: string[] = [];
  for (const part of body.split('&')) {
    if (part.startsWith('qv-pin=')) {
      const v = part.slice('qv-pin='.length);
      if (PIN.test(v)) pin = v;
    } else if (part) kept.push(part);
  }
  return { pin, rest: kept.length ? '#' + kept.join('&') : '' };
}

export function storedPin(store: KeyValueStore | null): string | null {
  try {
    const v = store?.getItem(PIN_KEY) ?? null;
    return v && PIN.test(v) ? v : null;
  } catch {
    return null;
  }
}

// Why a page's login no longer stands, as the sign-in page words it: this
// browser signed out here, or the page held a login the share no longer
// takes (its cookie replaced, as a page of another port of this host can);
// null when the page held none.
export type SignInReason = 'signed-out' | 'lost' | null;

export function signInReason(store: KeyValueStore | null, heldPin: string | null): SignInReason {
  try {
    if (store?.getItem(SIGNED_OUT_KEY)) return 'signed-out';
  } catch {
    // no storage: nothing was noted
  }
  return heldPin ? 'lost' : null;
}

// The sign-in page's address, back to `next` after the login.
export function signInAddress(next: string, why: SignInReason): string {
  return '/login?next=' + encodeURIComponent(next) + (why ? '&why=' + why : '');
}

// Whether a request goes to the page's own share (a path, or an address of
// its origin, ws/wss of its host included).
export function ownAddress(url: string, origin: string): boolean {
  if (url.startsWith('/') && !url.startsWith('//')) return true;
  try {
    const u = new URL(url, origin);
    const o = new URL(origin);
    const scheme = u.protocol === 'wss:' ? 'https:' : u.protocol === 'ws:' ? 'http:' : u.protocol;
    return scheme === o.protocol && u.host === o.host;
  } catch {
    return false;
  }
}

// The address with the ticket, replacing one it had; unchanged without a ticket.
export function withTicket(url: string, ticket: string | null): string {
  if (!ticket) return url;
  const hash = url.indexOf('#');
  const tail = hash >= 0 ? url.slice(hash) : '';
  let head = hash >= 0 ? url.slice(0, hash) : url;
  const q = head.indexOf('?');
  const params = new URLSearchParams(q >= 0 ? head.slice(q + 1) : '');
  if (q >= 0) head = head.slice(0, q);
  params.set(TICKET_PARAM, ticket);
  return `${head}?${params.toString()}${tail}`;
}

// Whether an answer says the page's login no longer stands (the share's
// plain 401, not a service's refusal).
export function signedOutAnswer(status: number, url: string, origin: string): boolean {
  if (status !== 401 || !ownAddress(url, origin)) return false;
  const path = new URL(url, origin).pathname;
  return path.startsWith('/api/') || path === '/token';
}

// What a ticket opens, by the path it is for, as the share decides it: the
// terminal socket, an event stream, an upload's file; null for the rest.
export function ticketKind(path: string): string | null {
  if (path === '/ws') return 'socket';
  if (path.startsWith('/api/') && path.endsWith('/stream')) return 'stream';
  if (path === '/api/uploads/file') return 'download';
  return null;
}

// The last tickets the share gave this page, by kind: the answer header
// lists them ("<kind>.<expiry>.<signature>", space-separated).
const tickets = new Map<string, string>();
// When they came, on the page's clock, and whether a request asking for new
// ones is on its way.
let gotAt: number | null = null;
let asking = false;

// Keeps an answer's tickets; whether it had any.
export function noteTicket(header: string | null): boolean {
  let any = false;
  for (const t of (header ?? '').split(' ')) {
    const dot = t.indexOf('.');
    if (dot > 0) {
      tickets.set(t.slice(0, dot), t);
      any = true;
    }
  }
  return any;
}

// Whether a request of the page's asks for tickets: it holds none, or they
// are TICKET_RENEW_MS old (or the clock went back), and no other request
// asks already. A yes is answered by ticketsAnswered.
export function askTickets(now = Date.now()): boolean {
  if (asking) return false;
  if (gotAt !== null && now >= gotAt && now - gotAt < TICKET_RENEW_MS) return false;
  asking = true;
  return true;
}

// The ticket header of the answer to a request that asked (null when it
// failed): without tickets the next request asks again.
export function ticketsAnswered(header: string | null, now = Date.now()): void {
  asking = false;
  if (noteTicket(header)) gotAt = now;
}

// The address with the page's current ticket of its kind; unchanged for an
// address no ticket opens.
export function signed(url: string): string {
  let path: string;
  try {
    path = new URL(url, 'http://page.invalid').pathname;
  } catch {
    return url;
  }
  const kind = ticketKind(path);
  return withTicket(url, kind ? (tickets.get(kind) ?? null) : null);
}
