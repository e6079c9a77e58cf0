// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { VaultApp } from './app';
import type { Answer } from './client';
import type { VaultSearch } from '../wire/vault';

// The share's search, answered when the test says.
function slowShare(app: VaultApp) {
  const asked: { query: string; answer: (hits: string[]) => void }[] = [];
  (app.client as { search: (q: string) => Promise<Answer<VaultSearch>> }).search = (query) =>
    new Promise((done) =>
      asked.push({
        query,
        answer: (paths) => done({ ok: true, data: { query, notes: paths.length, hits: paths.map((path) => ({ path, line: 1, snippet: query })) } }),
      }),
    );
  return asked;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the vault page asks the share one search at a time', () => {
  it('asks only the latest of the keys typed while an answer is out, and shows no older answer over it', async () => {
    const app = new VaultApp('', '');
    app.panel = 'search';
    const asked = slowShare(app);
    for (const q of ['pl', 'pla', 'plan', 'plan r']) app.runSearch(q, true);
    expect(asked.map((a) => a.query)).toEqual(['pl']);
    asked[0].answer(['a.md']);
    await settle();
    // the answer of before is not drawn; the latest query goes out
    expect(app.hits).toEqual([]);
    expect(asked.map((a) => a.query)).toEqual(['pl', 'plan r']);
    asked[1].answer(['b.md', 'c.md']);
    await settle();
    expect(app.hits.map((h) => h.path)).toEqual(['b.md', 'c.md']);
    expect(app.hitNotes).toBe(2);
    expect(asked).toHaveLength(2);
  });

  it('shows a lone key\'s answer at once and asks nothing for a query cleared meanwhile', async () => {
    const app = new VaultApp('', '');
    app.panel = 'search';
    const asked = slowShare(app);
    app.runSearch('budget', true);
    asked[0].answer(['n/budget.md']);
    await settle();
    expect(app.hits.map((h) => h.path)).toEqual(['n/budget.md']);
    app.runSearch('goal', true);
    app.runSearch('goal 1', true);
    app.runSearch('', true);
    asked[1].answer(['g.md']);
    await settle();
    expect(asked.map((a) => a.query)).toEqual(['budget', 'goal']);
    expect(app.hits).toEqual([]);
  });
});
