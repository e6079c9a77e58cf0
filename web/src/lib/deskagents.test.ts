import { describe, expect, it } from 'vitest';
import type { WatchedPane } from './desk';
import { workerGroup } from './deskagents';

describe('worker cards', () => {
  const w = (id: string, extra: Partial<WatchedPane>, orch: WatchedPane['orch'] = {}): WatchedPane => ({ id, session: 'work', window: 1, pane: 0, agent: 'claude', state: 'idle', ...extra, orch: { role: 'worker', parent: '%0', ...orch } });
  it.each<[string, WatchedPane[], string[], string[], string, string]>([
    ['two working, one done', [w('%3', { window: 3, state: 'working' }), w('%2', { window: 2, state: 'working' }), w('%4', { window: 4, since: 5 }, { done: true })], ['%2', '%3'], ['%4'], '2 working, 1 done', 'busy'],
    ['none working: the plain number', [w('%2', { window: 2 }), w('%1', { window: 1, pane: 1 })], ['%1', '%2'], [], '2', ''],
    ['all done, newest first', [w('%1', { since: 1 }, { done: true }), w('%2', { since: 9 }, { done: true })], [], ['%2', '%1'], '2 done', ''],
    ['one asks', [w('%1', { state: 'working' }), w('%2', { window: 2, prompt: { question: 'Ship?' } })], ['%1', '%2'], [], '1 working', '?'],
    ['by session, window, pane', [w('%9', { session: 'x', window: 0 }), w('%8', { window: 5, pane: 2 }), w('%7', { window: 5, pane: 1 })], ['%7', '%8', '%9'], [], '3', ''],
  ])('%s', (_n, workers, active, done, tally, folded) => {
    const g = workerGroup(workers);
    expect(g.active.map((p) => p.id)).toEqual(active);
    expect(g.done.map((p) => p.id)).toEqual(done);
    expect(g.tally).toBe(tally);
    expect(g.folded).toBe(folded);
  });
});
