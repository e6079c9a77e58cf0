import { describe, expect, it } from 'vitest';
import { guardChip } from './machinebars';

describe('usage guard chip', () => {
  it.each([
    [{ on: false, agents: [] }, null],
    [{ on: true, agents: [{ agent: 'claude', state: 'go', left: 0.5, timeLeft: 0.4, guarded: true }, { agent: 'codex', state: 'go', left: 0.3, guarded: true }] }, 'guard 30%'],
    [{ on: true, agents: [{ agent: 'claude', state: 'stop', left: 0.05, reason: 'fast', guarded: true }] }, 'guard: stop · Claude 5% left'],
    [{ on: true, agents: [{ agent: 'claude', state: 'nodata', guarded: true }] }, 'guard: no data'],
    [{ on: true, agents: [{ agent: 'codex', state: 'go', left: 1, guarded: false }] }, 'guard: nothing guarded'],
    [{ on: true, agents: [{ agent: 'claude', state: 'go', left: 0.7, guarded: true }, { agent: 'claude', profile: 'work', state: 'nodata', guarded: true }] }, 'guard 70% · no data'],
  ])('%#', (g, text) => expect(guardChip(g)?.text ?? null).toBe(text));

  it('the title says what each agent does', () => {
    const t = guardChip({ on: true, agents: [{ agent: 'codex', profile: 'p', state: 'nodata', guarded: false }] })!.title.split('\n');
    expect(t[1]).toBe('Codex (p): no data (no reading), a loop goes on. Codex (p) does not stop for a Stop hook: not guarded');
    expect(t.at(-1)).toBe('Settings turns it off.');
  });
});
