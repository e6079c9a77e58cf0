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
