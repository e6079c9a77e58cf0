// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

// The module afresh, as a page that just opened has it, with the share
// answering every request with {"n": <how many came before>}.
async function fresh() {
  const asked: string[] = [];
  window.fetch = vi.fn(async (input: RequestInfo | URL) => {
    asked.push(String(input));
    return new Response(JSON.stringify({ n: asked.length }), { headers: { 'content-type': 'application/json' } });
  }) as typeof fetch;
  vi.resetModules();
  return { api: await import('./api'), asked };
}

describe('reads held back while the page opens', () => {
  beforeEach(() => vi.useRealTimers());

  it('waits with the API reads until what shows first is up, and shares them still', async () => {
    const { api, asked } = await fresh();
    let up = () => {};
    api.holdReads(new Promise<void>((r) => (up = r)));
    const a = api.request('/api/version');
    const b = api.request('/api/version');
    const token = await api.request<{ n: number }>('/token');
    await new Promise((r) => setTimeout(r, 20));
    expect(asked).toEqual(['/token']);
    expect(token.data?.n).toBe(1);
    up();
    const [ra, rb] = await Promise.all([a, b]);
    expect(asked).toEqual(['/token', '/api/version']);
    expect(ra.data).toEqual({ n: 2 });
    expect(rb.data).toEqual({ n: 2 });
  });

  it('holds no write: what the user asks for goes at once', async () => {
    const { api, asked } = await fresh();
    api.holdReads(new Promise<void>(() => {}));
    await api.request('/api/action', { method: 'POST', body: { action: 'x' } });
    expect(asked).toEqual(['/api/action']);
  });
});

describe('requests typed by the route map', () => {
  it('reads a route with its query, and sends a route its method and body', async () => {
    const sent: { url: string; method?: string; body?: unknown }[] = [];
    window.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      sent.push({ url: String(input), method: init?.method, body: init?.body });
      return new Response(JSON.stringify({ on: true, agents: [] }), { headers: { 'content-type': 'application/json' } });
    }) as typeof fetch;
    vi.resetModules();
    const api = await import('./api');
    api.endStart();
    const got = await api.read('/api/usage', { query: { fresh: 1, none: undefined } });
    const put = await api.send('/api/usage/guard', 'PUT', { on: true });
    expect(sent).toEqual([
      { url: '/api/usage?fresh=1', method: 'GET', body: undefined },
      { url: '/api/usage/guard', method: 'PUT', body: '{"on":true}' },
    ]);
    expect(got.ok).toBe(true);
    expect(put.data?.on).toBe(true);
  });

  it("fills a path's runs from its params, escaped, before its query", async () => {
    const sent: { url: string; method?: string; body?: unknown }[] = [];
    window.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      sent.push({ url: String(input), method: init?.method, body: init?.body });
      return new Response('{}', { headers: { 'content-type': 'application/json' } });
    }) as typeof fetch;
    vi.resetModules();
    const api = await import('./api');
    api.endStart();
    await api.read('/api/docs/{id:hex24}', { params: { id: 'a/b c' }, query: { raw: 1 } });
    await api.send('/api/docs/{id:hex24}', 'PATCH', { title: 't' }, { params: { id: '0123456789abcdef01234567' } });
    await api.read('/api/docs/{id:hex24}/links', { params: { id: 'x' } });
    await api.send('/api/sessions/main%20one', 'DELETE');
    expect(sent).toEqual([
      { url: '/api/docs/a%2Fb%20c?raw=1', method: 'GET', body: undefined },
      { url: '/api/docs/0123456789abcdef01234567', method: 'PATCH', body: '{"title":"t"}' },
      { url: '/api/docs/x/links', method: 'GET', body: undefined },
      { url: '/api/sessions/main%20one', method: 'DELETE', body: undefined },
    ]);
  });

  // Never run: the type check fails where a line below stops being an error.
  function _wrongCalls(api: typeof import('./api')) {
    // @ts-expect-error a path's run left without its param
    void api.read('/api/docs/{id:hex24}');
    // @ts-expect-error a param the path does not have
    void api.read('/api/docs/{id:hex24}', { params: { doc: 'x' } });
    // @ts-expect-error a path the share does not take
    void api.read('/api/usage/guards');
    // @ts-expect-error a method the path does not take
    void api.send('/api/usage/guard', 'POST', { on: true });
    // @ts-expect-error a key the ask does not have
    void api.send('/api/usage/guard', 'PUT', { onn: true });
    // @ts-expect-error the ask's key of another type
    void api.send('/api/usage/guard', 'PUT', { on: 'yes' });
    void api.send('/api/usage/guard', 'PUT', { on: true }).then((a) => {
      // @ts-expect-error a key the answer does not have
      void a.data?.levels;
    });
    // A narrower reading of another route's answer.
    void api
      .read('/api/usage/guard')
      .then(api.narrowed<{ levels?: number[] }>())
      .then((a) => {
        // @ts-expect-error the reading has a key the answer does not
        void a.data?.levels;
      });
    // @ts-expect-error a key the folder move's body does not have
    void api.send('/api/docs/folders/move', 'POST', { from: 'a', into: 'b' });
    // @ts-expect-error a folder's removal reads no body
    void api.send('/api/docs/folders', 'DELETE', { path: 'a' });
    // @ts-expect-error a pattern's route with a method it does not take
    void api.send(`/api/sessions/${'x'}`, 'POST');
  }
  void _wrongCalls;
});
