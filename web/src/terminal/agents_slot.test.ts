// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// How often the agents' code was taken up: the real module, its class counted as each is made.
const fetched = vi.hoisted(() => ({ n: 0 }));
vi.mock('./agents', async (real) => {
  const m = await real<typeof import('./agents')>();
  class Counted extends m.Agents {
    constructor(...args: ConstructorParameters<typeof m.Agents>) {
      super(...args);
      fetched.n++;
    }
  }
  return { ...m, Agents: Counted };
});

const json = (v: unknown) => new Response(JSON.stringify(v), { headers: { 'content-type': 'application/json' } });
const EMPTY = { v: 1, seq: 0, session: 'work', nodes: [], edges: [] };
const TWO = {
  v: 1,
  seq: 2,
  session: 'work',
  nodes: [
    { id: '%1', kind: 'pane', label: 'lead', state: 'idle', window: 1 },
    { id: '%2', kind: 'pane', label: 'tests', state: 'idle', window: 2 },
  ],
  edges: [{ from: '%1', to: '%2', kind: 'handoff' }],
};

let graph: unknown = EMPTY;
let asked: string[] = [];
// with their queries: the slots of cases before are never stopped, and on a
// loaded machine their next reads come while a later case runs
let askedWhole: string[] = [];
let version: Record<string, unknown> = { graph: 1 };

// The agents' code loads in real time: only the empty graph's case runs on the fake clock.
beforeEach(() => {
  vi.resetModules();
  fetched.n = 0;
  asked = [];
  askedWhole = [];
  graph = EMPTY;
  version = { graph: 1 };
  document.body.replaceChildren();
  window.fetch = vi.fn(async (input: RequestInfo | URL) => {
    const path = String(input);
    asked.push(path.split('?')[0]);
    askedWhole.push(path);
    if (path.startsWith('/api/version')) return json(version);
    if (path.startsWith('/api/graph')) return json(graph);
    return json([]);
  }) as typeof fetch;
});

afterEach(() => vi.useRealTimers());

async function slot(signedIn = false, session = 'work') {
  const { AgentsSlot } = await import('./agents_slot');
  const head = document.createElement('div');
  const card = document.createElement('div');
  const links: string[] = [];
  const s = new AgentsSlot({
    session,
    signedIn,
    actionsOffered: true,
    windowInFront: () => 1,
    openPane: async () => {},
    flash: () => {},
    store: { get: () => null, set: () => {} },
    headSlot: head,
    cardSlot: card,
    addMachineLink: (label) => links.push(label),
  });
  await s.start();
  const chip = head.querySelector<HTMLElement>('.agents-chip')!;
  return { s, chip, card: card.querySelector<HTMLElement>('.agent-card')!, links };
}

describe('the agents slot', () => {
  it('shows the plain chip and no card while the graph is empty, reading it again without the agents\' code', async () => {
    // the answers come on the real event loop; the page's timers on the fake clock
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { chip, card, links } = await slot();
    const reads = () => asked.filter((p) => p === '/api/graph').length;
    // answered: the next read is timed
    await vi.waitFor(() => expect(vi.getTimerCount()).toBe(1));
    expect(reads()).toBe(1);
    // past the page's start, whose reads of one address share an answer
    (await import('../common/api')).endStart();
    await vi.advanceTimersByTimeAsync(4000);
    expect(chip.classList.contains('hidden')).toBe(false);
    expect(chip.textContent).toContain('Agents');
    expect(chip.classList.contains('lit')).toBe(false);
    expect(card.classList.contains('hidden')).toBe(true);
    expect(links).toEqual(['Agents']);
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(1500);
    await vi.waitFor(() => expect(reads()).toBe(2));
    expect(fetched.n).toBe(0);
  });

  it('fetches the code once the graph holds a node and draws that answer without asking again', async () => {
    graph = TWO;
    // every read goes to the share: none is shared with one asked before
    (await import('../common/api')).endStart();
    const { chip } = await slot();
    await vi.waitFor(() => expect(chip.classList.contains('lit')).toBe(true));
    expect(fetched.n).toBe(1);
    expect(chip.getAttribute('aria-label') ?? chip.textContent).toContain('2');
    expect(asked.filter((p) => p === '/api/graph').length).toBe(1);
  });

  it('fetches the code when the chip opens the graph', async () => {
    const { chip } = await slot();
    expect(fetched.n).toBe(0);
    chip.click();
    await vi.waitFor(() => expect(fetched.n).toBe(1));
    // and the graph it opens, whose code comes after the agents' (the case
    // must not end with that fetch under way: the environment goes with it)
    await vi.waitFor(() => expect(document.querySelector('.graph-view')).not.toBeNull(), { timeout: 10000 });
  });

  it('fetches the code at once for a signed-in page that reads other machines\' agents', async () => {
    version = { graph: 1, machineAgents: 1 };
    await slot(true);
    await vi.waitFor(() => expect(fetched.n).toBe(1));
  });

  it('stays hidden, reading nothing, when the share offers no graph', async () => {
    version = {};
    const { chip } = await slot(false, 'alone');
    await new Promise((r) => setTimeout(r, 50));
    expect(chip.classList.contains('hidden')).toBe(true);
    expect(askedWhole.filter((p) => p.startsWith('/api/graph') && p.includes('alone'))).toEqual([]);
    expect(fetched.n).toBe(0);
  });
});
