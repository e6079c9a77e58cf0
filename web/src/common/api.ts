// Requests to the share, on the page's own origin with the login cookie.

export interface Answer<T = unknown> {
  ok: boolean;
  status: number; // 0 when the request itself failed
  json: boolean; // the answer said it was JSON
  data: T | null;
}

export async function request<T = unknown>(
  path: string,
  opts: { method?: string; body?: unknown; timeoutMs?: number; form?: boolean; headers?: Record<string, string> } = {},
): Promise<Answer<T>> {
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

export function query(params: Record<string, string | number | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== '') q.set(k, String(v));
  const s = q.toString();
  return s ? '?' + s : '';
}

export function errorOf(a: Answer): string {
  const e = (a.data as { error?: unknown } | null)?.error;
  return typeof e === 'string' ? e : '';
}

export interface VersionReply {
  build?: string;
  staleServer?: boolean;
  hostname?: string;
  close?: number;
  panes?: number;
  files?: number;
  ptys?: number;
  [key: string]: unknown;
}

// The version reply, asked once per page for its capabilities.
let versionOnce: Promise<VersionReply | null> | null = null;

export function version(fresh = false, timeoutMs?: number): Promise<VersionReply | null> {
  const ask = () =>
    request<VersionReply>('/api/version', { timeoutMs }).then((a) => (a.ok && a.data && typeof a.data === 'object' ? a.data : null));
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
