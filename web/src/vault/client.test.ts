import { afterEach, describe, expect, it, vi } from 'vitest';
import { VaultClient, type ChangeOf, type ReadAnswer, type VaultChange, type VaultRead } from './client';

describe('the vault client reads the share by its routes', () => {
  const real = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = real;
  });

  it('asks each read route with the scope and its query', async () => {
    const asked: string[] = [];
    globalThis.fetch = vi.fn(async (input: RequestInfo | URL) => {
      asked.push(String(input));
      return new Response(JSON.stringify({ query: 'plan', notes: 2, hits: [{ path: 'a.md', line: 3, snippet: 'the plan' }], tags: [], backlinks: [] }), {
        headers: { 'content-type': 'application/json' },
      });
    }) as typeof fetch;
    const c = new VaultClient('s/w', 'c1');
    await c.describe();
    await c.snapshot(true, 'a.md');
    const found = await c.search('plan');
    await c.tags();
    await c.backlinks('n/x.md');
    expect(asked).toEqual([
      '/api/docs/vault?scope=s%2Fw',
      '/api/docs/vault/snapshot?scope=s%2Fw&text=1&after=a.md',
      '/api/docs/vault/search?scope=s%2Fw&q=plan',
      '/api/docs/vault/tags?scope=s%2Fw',
      '/api/docs/vault/backlinks?scope=s%2Fw&path=n%2Fx.md',
    ]);
    expect(found.ok && found.data.hits[0]?.snippet).toBe('the plan');
  });

  it('sends each change its route, its method and its body, as the page that made it', async () => {
    const sent: { url: string; method?: string; body?: unknown; from?: string }[] = [];
    globalThis.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      sent.push({ url: String(input), method: init?.method, body: init?.body, from: (init?.headers as Record<string, string>)['x-vault-client'] });
      return new Response(JSON.stringify({ ok: true, showBriefs: true }), { headers: { 'content-type': 'application/json' } });
    }) as typeof fetch;
    const c = new VaultClient('s', 'c2');
    await c.rename('a.md', 'b.md');
    await c.trash('b.md');
    const set = await c.saveSettings(true);
    expect(sent).toEqual([
      { url: '/api/docs/vault/rename?scope=s', method: 'POST', body: '{"from":"a.md","to":"b.md"}', from: 'c2' },
      { url: '/api/docs/vault/trash?scope=s', method: 'POST', body: '{"path":"b.md"}', from: 'c2' },
      { url: '/api/docs/vault/settings?scope=s', method: 'PATCH', body: '{"showBriefs":true}', from: 'c2' },
    ]);
    expect(set.ok && set.data.showBriefs).toBe(true);
  });

  // Never run: the type check fails where a line below stops being an error.
  function _wrongReads(search: ReadAnswer<'/api/docs/vault/search'>) {
    // @ts-expect-error a vault path the share does not take
    const wrong: VaultRead = '/api/docs/vault/searches';
    // @ts-expect-error a route of another service
    const other: VaultRead = '/api/usage';
    // @ts-expect-error a key the answer does not have
    void search.hit;
    // @ts-expect-error a change the share does not take
    const wrongChange: VaultChange = '/api/docs/vault/move';
    // @ts-expect-error a key the rename's body does not have
    const body: ChangeOf<'/api/docs/vault/rename', 'POST'>['ask'] = { from: 'a', into: 'b' };
    // @ts-expect-error a method the settings do not take
    type NoPost = ChangeOf<'/api/docs/vault/settings', 'POST'>;
    void wrongChange;
    void body;
    void (0 as unknown as NoPost);
    void wrong;
    void other;
  }
  void _wrongReads;
});
