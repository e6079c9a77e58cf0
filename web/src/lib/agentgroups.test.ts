import { describe, expect, it } from 'vitest';
import { agentGroups, duration, subagentGroup, type Fold, type GroupPane, deskGroups } from './agentgroups';

const now = 1_000_000;

describe('subagent groups', () => {
  it.each([
    [{ running: 2, done: 1, lost: 0 }, '2 subagents running, 1 done'],
    [{ running: 0, done: 1, lost: 3 }, '1 subagent done, 3 lost'],
    [{ running: 1 }, '1 subagent running'],
  ])('tallies %j without items', (s, want) => {
    expect(subagentGroup({ subagents: s }, 'k', now)).toEqual({ text: want, meta: '' });
  });

  it('is nothing when nothing ran', () => {
    expect(subagentGroup({ subagents: { running: 0, done: 0 } }, 'k', now)).toBeNull();
    expect(subagentGroup({}, 'k', now)).toBeNull();
  });

  it('lists the items, the done ones by end time under Completed', () => {
    const g = subagentGroup(
      {
        subagents: {
          items: [
            { type: 'Explore', description: 'find the parser', state: 'running', startedAt: now - 65_000 },
            { description: 'late', state: 'done', startedAt: now - 10_000, endedAt: now - 1_000 },
            { type: 'Plan', description: 'early', state: 'done', startedAt: now - 20_000, endedAt: now - 15_000 },
            { type: 'x', state: 'stopped', startedAt: now - 3_600_000 },
          ],
        },
      },
      'k',
      now,
    ) as Fold;
    expect(g.head).toBe('Subagents');
    expect(g.tally).toBe('1 running, 1 lost, 2 done');
    expect(g.openByDefault).toBe(true);
    expect(g.rows).toEqual([
      { text: 'Explore · find the parser', meta: 'running · 1m' },
      { text: 'x', meta: 'lost · 1h' },
    ]);
    expect(g.completed.map((l) => l.text)).toEqual(['Plan · early', 'subagent · late']);
    expect(g.completed[1].meta).toBe('done · 9s');
  });

  it('starts closed when nothing runs', () => {
    const g = subagentGroup({ subagents: { items: [{ state: 'done', endedAt: 1 }] } }, 'k', now) as Fold;
    expect(g.openByDefault).toBe(false);
    expect(g.tally).toBe('1 done');
  });
});

describe('agent groups of a window', () => {
  it('shows the one agent pane’s subagents alone', () => {
    const g = agentGroups([{ id: '%1', agent: 'claude', subagents: { running: 1 } }, { id: '%2' }], 'w', now);
    expect(g.rows).toEqual([]);
    expect(g.parts).toEqual([{ text: '1 subagent running', meta: '' }]);
  });

  it('gives each agent pane a row with the teammates it leads', () => {
    const panes: GroupPane[] = [
      { id: '%1', agent: 'claude', state: 'working', subagents: { running: 2 }, team: { name: 't', role: 'lead' } },
      { id: '%2', agent: 'codex', state: 'idle' },
      { id: '%3', agent: 'claude', state: 'working', team: { role: 'teammate', member: 'alice', leadPane: '%1' } },
      { id: '%4', agent: 'claude', state: 'idle', team: { role: 'teammate', member: 'bob', name: 't' } },
      { id: '%5', agent: 'claude', state: 'waiting', team: { role: 'teammate', member: 'eve', ended: true, name: 'gone' } },
    ];
    const g = agentGroups(panes, 'w', now);
    expect(g.rows.map((r) => [r.text, r.meta])).toEqual([
      ['Claude Code', 'working · 2 subagents'],
      ['Codex', ''],
    ]);
    const team = g.rows[0].parts[1] as Fold;
    expect(team.head).toBe('Teammates');
    expect(team.tally).toBe('2 active, 0 done');
    expect(team.rows.map((l) => [l.text, l.meta])).toEqual([
      ['alice', 'working'],
      ['bob', 'ready'],
    ]);
    const loose = g.parts[0] as Fold;
    expect(loose.tally).toBe('0 active, 1 done');
    expect(loose.openByDefault).toBe(false);
    expect(loose.completed.map((l) => [l.text, l.meta])).toEqual([['eve', 'team ended']]);
  });
});

describe('desk groups', () => {
  const now = 100000;
  const lead = { id: '%1', pane: 0, agent: 'claude', state: 'working', team: { name: 'crew', role: 'lead' }, teammates: [{ name: 'scout', state: 'working' }, { name: 'tester', state: 'working' }], subagents: { items: [{ id: 'a', type: 'explore', state: 'running', startedAt: now - 5000 }, { id: 'b', type: 'plan', state: 'done', startedAt: 0, endedAt: 1000 }] } };
  const tester = { id: '%2', pane: 0, window: 2, agent: 'claude', state: 'done', team: { name: 'crew', role: 'teammate', member: 'tester', leadPane: '%1' } };
  it.each([
    ['a lead: its pane teammate and in-process ones, then its subagents', lead, [lead, tester], [
      ['box/work/%1/mates', 'Teammates', '1 active, 1 done', ['scout'], ['tester']],
      ['box/work/%1/subs', 'Subagents', '1 running, 1 done', ['explore'], ['plan']],
    ]],
    ['a pane without either', { id: '%3', agent: 'codex', state: 'idle', subagents: { items: [] } }, [], []],
  ])('%s', (_, main, panes, want) => {
    const got = deskGroups(main, panes, `box/work/${main.id}`, now).map((f) => [f.key, f.head, f.tally, f.rows.map((r) => r.text), f.completed.map((r) => r.text)]);
    expect(got).toEqual(want);
  });
});

describe('texts', () => {
  it.each([
    [0, '0s'],
    [59_999, '59s'],
    [60_000, '1m'],
    [3_600_000, '1h'],
    [3_600_000 + 5 * 60_000, '1h 5m'],
  ])('duration %d', (ms, want) => {
    expect(duration(ms)).toBe(want);
  });
});
