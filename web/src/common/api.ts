// Requests to the share, on the page's own origin with the login cookie.

import type { Loose } from './loose';
import type { ErrorAnswer as WireErrorAnswer } from '../wire/error';
import type { Routes } from '../wire/routes';
import type { VersionReply as WireVersionReply } from '../wire/version';

export interface Answer<T = unknown> {
  ok: boolean;
  status: number; // 0 when the request itself failed
  json: boolean; // the answer said it was JSON
  data: T | null;
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  timeoutMs?: number;
  form?: boolean;
  headers?: Record<string, string>;
}

// As the page opens, its parts ask the same routes (the agents, the graph,
// the windows): while it starts, a read of an address already read or being
// read shares that one answer. The start ends with the user's first key or
// press (what they ask for is read afresh), the first write, or START_MS
// after the page's first paint (a slow machine or network paints late, and
// its parts still ask together); reads then always go to the share.
// START_LIMIT_MS bounds a start whose paint is never seen.
export const START_MS = 3000;
export const START_LIMIT_MS = 30000;
const started = new Map<string, Promise<Answer>>();
let starting = true;
// When the first paint was seen, on the page's own clock (a paint entry's
// time is on the browser's, which a page or its tests may not share).
let painted: number | null = null;

export function endStart(): void {
  starting = false;
  started.clear();
}

if (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes?.includes('paint')) {
  const seen = new PerformanceObserver(() => {
    painted ??= performance.now();
    seen.disconnect();
  });
  seen.observe({ type: 'paint', buffered: true });
}

if (typeof window !== 'undefined')
  for (const ev of ['pointerdown', 'keydown', 'touchstart']) window.addEventListener(ev, endStart, { capture: true, once: true });

function sharedRead(opts: RequestOptions): boolean {
  if (!starting) return false;
  const now = performance.now();
  if ((painted !== null && now > painted + START_MS) || now > START_LIMIT_MS) {
    endStart();
    return false;
  }
  return (opts.method ?? 'GET') === 'GET' && !opts.headers && opts.body === undefined && !opts.form;
}

// What a page shows first may hold back its parts' reads of the share's
// API as it opens (the terminal page: until its prompt is drawn), so that
// nothing of theirs stands before it on the wire or in the page's thread.
let held: Promise<void> | null = null;

export function holdReads(until: Promise<void>): void {
  const mine = until.then(() => {
    if (held === mine) held = null;
  });
  held = mine;
}

export function request<T = unknown>(path: string, opts: RequestOptions = {}): Promise<Answer<T>> {
  if (held && path.startsWith('/api/') && sharedRead(opts)) return held.then(() => request<T>(path, opts));
  if (!sharedRead(opts)) {
    if ((opts.method ?? 'GET') !== 'GET') endStart();
    return ask<T>(path, opts);
  }
  let first = started.get(path);
  if (!first) {
    first = ask(path, opts);
    started.set(path, first);
    // a failed read is asked again
    void first.then((a) => !a.ok && started.get(path) === first && started.delete(path));
  }
  // each caller its own copy of the data
  return first.then((a) => ({ ...a, data: a.data === null ? null : structuredClone(a.data) }) as Answer<T>);
}

async function ask<T>(path: string, opts: RequestOptions): Promise<Answer<T>> {
  const ctrl = new AbortController();
  const timer = opts.timeoutMs ? setTimeout(() => ctrl.abort(), opts.timeoutMs) : null;
  try {
    const init: RequestInit = {
      method: opts.method ?? 'GET',
      credentials: 'same-origin',
      cache: 'no-store',
      signal: ctrl.signal,
    };
    if (opts.form) {
      init.body = new URLSearchParams();
    } else if (opts.body !== undefined) {
      init.body = JSON.stringify(opts.body);
      init.headers = { 'content-type': 'application/json' };
    }
    if (opts.headers) init.headers = { ...(init.headers as Record<string, string> | undefined), ...opts.headers };
    const res = await fetch(path, init);
    const json = (res.headers.get('content-type') ?? '').toLowerCase().includes('application/json');
    let data: T | null = null;
    if (json) {
      try {
        data = (await res.json()) as T;
      } catch {
        data = null;
      }
    }
    return { ok: res.ok, status: res.status, json, data };
  } catch {
    return { ok: false, status: 0, json: false, data: null };
  } finally {
    if (timer) clearTimeout(timer);
  }
}

// The share's routes, typed by the route map the build writes from their
// declarations (web/src/wire/routes.ts): a path the share does not take, a
// method it does not take there, a body key its ask does not have or an
// answer read as another record fails the type check.
type MethodOf<P extends keyof Routes> = keyof Routes[P] & string;
type RouteOf<P extends keyof Routes, M extends MethodOf<P>> = Routes[P][M] extends { ask: infer A; answer: infer R }
  ? { ask: A; answer: R }
  : never;
type ReadPath = { [P in keyof Routes]: 'GET' extends keyof Routes[P] ? P : never }[keyof Routes];
export type RouteAnswer<P extends keyof Routes, M extends MethodOf<P> = MethodOf<P>> = Loose<RouteOf<P, M>['answer']>;
export interface RouteOptions extends Omit<RequestOptions, 'method' | 'body'> {
  query?: Record<string, string | number | undefined>;
}
// The names of a path's runs of a form of their own ("{id:hex24}"), which
// the route map keeps as written: each is given, and sent escaped. (Of one
// path: a path that is no route's leaves them unasked, and fails as that.)
type ParamsOf<P> = [P] extends [`${string}{${infer N}:${string}}${infer Rest}`] ? (string extends N ? never : N | ParamsOf<Rest>) : never;
type Options<P> = [ParamsOf<P>] extends [never] ? RouteOptions : RouteOptions & { params: Record<ParamsOf<P>, string> };
type OptionsArg<P> = [ParamsOf<P>] extends [never] ? [opts?: Options<P>] : [opts: Options<P>];

function target(path: string, opts: RouteOptions & { params?: Record<string, string> }): string {
  const filled = opts.params ? path.replace(/\{([^}:]+):[^}]*\}/g, (_, n: string) => encodeURIComponent(opts.params?.[n] ?? '')) : path;
  return opts.query ? filled + query(opts.query) : filled;
}

function rest(opts: RouteOptions & { params?: unknown }): RequestOptions {
  const { query: _query, params: _params, ...others } = opts;
  return others;
}

// GET on a route, its query from `opts.query` (and its path's runs from
// `opts.params`).
export function read<P extends ReadPath>(path: P, ...args: OptionsArg<P>): Promise<Answer<RouteAnswer<P, 'GET'>>> {
  const opts: RouteOptions = args[0] ?? {};
  return request<RouteAnswer<P, 'GET'>>(target(path, opts), rest(opts));
}

// Another method on a route, with the body its ask is (none for a route
// that reads none), its query from `opts.query` (and its path's runs from
// `opts.params`).
export function send<P extends keyof Routes, M extends Exclude<MethodOf<P>, 'GET'>>(
  path: P,
  method: M,
  ...args: RouteOf<P, M>['ask'] extends undefined ? [body?: undefined, ...OptionsArg<P>] : [body: RouteOf<P, M>['ask'], ...OptionsArg<P>]
): Promise<Answer<RouteAnswer<P, M>>> {
  const [body, given] = args;
  const opts: RouteOptions = given ?? {};
  return request<RouteAnswer<P, M>>(target(path, opts), { ...rest(opts), method, body });
}

// A page that knows more of an answer than its record says (a member the
// record keeps as JSON that holds records, a key always there): the answer
// as that narrower type, which must be one the route's answer takes and
// have no key it does not have, else its data is `never` and every read of
// it fails the type check.
type KeysOf<U> = U extends unknown ? keyof U : never; // of each record of a union
type Narrow<T, U> = unknown extends U
  ? T // an answer the map does not type
  : T extends readonly (infer E)[]
  ? U extends readonly (infer F)[]
    ? Narrow<E, F>[]
    : never
  : [T] extends [U]
    ? [Exclude<keyof T, KeysOf<U>>] extends [never]
      ? T
      : never
    : never;
export const narrowed =
  <T>() =>
  <U>(a: Answer<U>): Answer<Narrow<T, U>> =>
    a as unknown as Answer<Narrow<T, U>>;

export function query(params: Record<string, string | number | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== '') q.set(k, String(v));
  const s = q.toString();
  return s ? '?' + s : '';
}

// The share's refusal: {"error": text}.
export type ErrorAnswer = Loose<WireErrorAnswer>;

export function errorOf(a: Answer): string {
  const e = (a.data as ErrorAnswer | null)?.error;
  return typeof e === 'string' ? e : '';
}

export type VersionReply = Loose<WireVersionReply>;

// The version reply, asked once per page for its capabilities.
let versionOnce: Promise<VersionReply | null> | null = null;

export function version(fresh = false, timeoutMs?: number): Promise<VersionReply | null> {
  const ask = () =>
    read('/api/version', { timeoutMs }).then((a) => (a.ok && a.data && typeof a.data === 'object' ? a.data : null));
  if (fresh) {
    const p = ask();
    p.then((v) => {
      if (v) versionOnce = Promise.resolve(v);
    });
    return p;
  }
  if (!versionOnce) {
    versionOnce = ask();
    versionOnce.then((v) => {
      if (!v) versionOnce = null; // ask again next time
    });
  }
  return versionOnce;
}
