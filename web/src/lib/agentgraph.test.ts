import { describe, expect, it } from 'vitest';
import { cardRows, chipText, graphKey, safeLocation, readGraph, type Graph, type GraphNode } from './agentgraph';
import { age, machineLine, nextCorner, outcome, roleToSave, readCorner, stateText } from './agentview';
import { mergeMachines } from './machinemerge';
import { clampZoom, fit, joinSessions, layout, nodeKindText, wheelZoomFactor, windowScope, wireKind, zoomAt } from './graphlayout';

const pane = (id: string, extra: Partial<GraphNode> = {}): GraphNode => ({ id, kind: 'pane', label: id, state: '', window: 1, ...extra });
const graph = (nodes: GraphNode[], edges: [string, string, string?][] = []): Graph => ({
  seq: 1,
  session: 'work',
  nodes,
  edges: edges.map(([from, to, kind]) => ({ from, to, kind: kind ?? 'orch' })),
});

describe('reading', () => {
  it('keeps nodes with text ids and edges with text ends', () => {
    const g = readGraph({ seq: 3, nodes: [{ id: 'a' }, { id: 2 }, null, { id: 'b', kind: 'pane', label: 'B', state: 'working' }], edges: [{ from: 'a', to: 'b' }, { from: 'a', to: 1 }] });
    expect(g.nodes.map((n) => [n.id, n.kind, n.label, n.state])).toEqual([['a', '', '', ''], ['b', 'pane', 'B', 'working']]);
    expect(g.edges).toEqual([{ from: 'a', to: 'b', kind: '' }]);
    expect(readGraph('nonsense').nodes).toEqual([]);
  });

  it('the redraw key changes with the nodes and edges only', () => {
    const a = readGraph({ seq: 1, nodes: [{ id: 'a' }] });
    expect(graphKey(readGraph({ seq: 2, nodes: [{ id: 'a' }] }))).toBe(graphKey(a));
    expect(graphKey(readGraph({ seq: 1, nodes: [{ id: 'a', state: 'done' }] }))).not.toBe(graphKey(a));
  });
});

describe('texts', () => {
  it.each<[string, string, string]>([
    ['working', 'working', 'accent'],
    ['running', 'working', 'accent'],
    ['waiting', 'needs input', 'agent'],
    ['done', 'done', 'ok'],
    ['lost', 'lost', 'bad'],
    ['', 'unknown', 'faint'],
    ['paused', 'paused', 'faint'],
  ])('state %j', (s, text, tone) => {
    expect(stateText(s)).toEqual({ text, tone });
  });

  it.each<[number, string]>([
    [0, ''],
    [-5, ''],
    [10_000_000 - 59_000, '59 s'],
    [10_000_000 - 3_599_000, '59 min'],
    [10_000_000 - 7_200_000, '2 h'],
  ])('age of %d', (since, want) => {
    expect(age(since, 10_000_000)).toBe(want);
  });

  it('machine lines', () => {
    expect(machineLine(pane('x'))).toBe('');
    expect(machineLine(pane('x', { machineSlug: 'box', machine: 'Box' }))).toBe('On Box');
    expect(machineLine(pane('x', { machineSlug: 'box', offlineSince: 0 }))).toBe('box · offline');
    expect(machineLine(pane('x', { machineSlug: 'box', machine: 'Box', offlineSince: new Date(2026, 0, 1, 9, 5).getTime() }))).toBe('Box · offline since 09:05');
  });

  it('corners go round', () => {
    expect(['top-right', 'bottom-right', 'bottom-left', 'top-left'].map((c) => nextCorner(readCorner(c)))).toEqual(['bottom-right', 'bottom-left', 'top-left', 'top-right']);
    expect(readCorner('middle')).toBe('top-right');
  });
});

describe('chip and card', () => {
  it('a window whose only agent handed nothing on: no card, no number', () => {
    const g = graph([pane('%1')]);
    expect(cardRows(g, 1)).toEqual([]);
    expect(chipText(g)).toEqual({ text: '◇ Agents', lit: false, waiting: false });
  });

  it('an agent with one subagent: two rows', () => {
    const g = graph([pane('%1', { state: 'waiting' }), { id: '%1/s1', kind: 'subagent', label: 'look', state: 'running' }], [['%1', '%1/s1', 'subagent']]);
    expect(cardRows(g, 1).map((r) => [r.node.id, r.depth, r.tag])).toEqual([['%1', 0, 'coordinator'], ['%1/s1', 1, 'subagent']]);
    expect(chipText(g)).toEqual({ text: '◇ Agents 2', lit: true, waiting: true });
  });

  it('walks up to the top, down by edges then parent keys, other windows tagged', () => {
    const g = graph(
      [pane('%0', { window: 0 }), pane('%1'), pane('%2', { window: 2, parent: '%1' }), { id: 't', kind: 'teammate', label: 't', state: '' }, pane('%3', { window: 1, session: 'other' })],
      [['%0', '%1'], ['%1', 't', 'team']],
    );
    expect(cardRows(g, 1).map((r) => [r.node.id, r.depth, r.tag])).toEqual([
      ['%0', 0, 'coordinator'],
      ['%1', 1, 'window 1'],
      ['t', 2, 'teammate'],
      ['%2', 2, 'window 2'],
    ]);
  });

  it('a chain longer than 40 shows 40 rows; a cycle ends', () => {
    const nodes = Array.from({ length: 50 }, (_, i) => pane(`%${i}`));
    const chain = graph(nodes, nodes.slice(1).map((n, i) => [`%${i}`, n.id] as [string, string]));
    expect(cardRows(chain, 1)).toHaveLength(40);
    const cycle = graph([pane('a'), pane('b')], [['a', 'b'], ['b', 'a']]);
    expect(cardRows(cycle, 1).map((r) => r.node.id)).toEqual(['b', 'a']);
  });
});

describe('other machines', () => {
  const local = graph([pane('%1'), pane('%9', { parent: 'far/%4' })]);
  const machines = [
    { slug: 'here' },
    {
      slug: 'far',
      name: 'Far',
      online: true,
      panes: [
        { id: '%4', agent: 'claude', windowName: ' boss ', orch: { role: 'coordinator' } },
        { id: '%5', agent: 'codex', state: 'working', orch: { role: 'worker', parent: 'here/%1', run: 'r1' }, subagents: { items: [{ id: 's', type: 'explore', state: 'running' }] } },
        { id: '%6', title: 'helper', orch: { role: 'worker', parent: '%5' } },
        { id: '%7', orch: { role: 'worker', parent: 'here/%nope' } },
      ],
    },
    { slug: 'off', name: 'Off', online: false, since: 5, panes: [{ id: '%1', orch: { role: 'worker', parent: 'here/%1' } }] },
  ];
  const merged = mergeMachines(local, 'here', machines);
  it('seeds from local coordinators and walks down', () => {
    expect(merged.nodes.map((n) => n.id)).toEqual(['far/%4', '%1', '%9', 'far/%5', 'far/%5/s', 'far/%6', 'off/%1']);
    expect(merged.edges.map((e) => `${e.from}>${e.to}:${e.kind}`)).toEqual(['%1>far/%5:orch', 'far/%5>far/%5/s:subagent', 'far/%5>far/%6:orch', '%1>off/%1:orch', 'far/%4>%9:orch']);
  });
  it('takes the subagents as the share passes them on, a list of items', () => {
    const listed = [{ slug: 'far', online: true, panes: [{ id: '%5', orch: { role: 'worker', parent: 'here/%1' }, subagents: [{ id: 't', type: 'test', description: 'run the tests', state: 'done', startedAt: 3, endedAt: 9 }] }] }];
    const g = mergeMachines(graph([pane('%1')]), 'here', listed);
    const sub = g.nodes.find((n) => n.id === 'far/%5/t');
    expect(sub).toMatchObject({ kind: 'subagent', agent: 'test', label: 'run the tests', state: 'done', startedAt: 3, endedAt: 9 });
    expect(g.edges).toContainEqual({ from: 'far/%5', to: 'far/%5/t', kind: 'subagent' });
  });
  it('leaves the graph it merged into as it was', () => {
    const base = graph([pane('%1'), pane('%9', { parent: 'far/%4' })]);
    expect(mergeMachines(base, 'here', machines).nodes.find((n) => n.id === '%9')?.coordinatorOn).toBe('Far');
    expect(base.nodes.find((n) => n.id === '%9')?.coordinatorOn).toBeUndefined();
    expect(mergeMachines(base, 'here', [{ slug: 'other', panes: [] }]).nodes.find((n) => n.id === '%9')?.coordinatorOn).toBeUndefined();
  });
  it('marks teams, offline machines and remote coordinators', () => {
    const by = (id: string) => merged.nodes.find((n) => n.id === id)!;
    expect(by('far/%5').team).toEqual({ run: 'r1', members: 1 });
    expect(by('far/%6').label).toBe('helper');
    expect(by('off/%1').offlineSince).toBe(5);
    expect(by('%9').coordinatorOn).toBe('Far');
    expect(by('far/%4').label).toBe('boss');
  });
  it('nothing without this machine or machines', () => {
    expect(mergeMachines(local, '', machines)).toBe(local);
    expect(mergeMachines(local, 'here', [])).toBe(local);
  });
});

describe('graph view', () => {
  it('window scope keeps what the window reaches and dims what leads into it', () => {
    const g = graph([pane('top', { window: 0 }), pane('a'), pane('w', { window: 2 }), pane('x', { window: 3 })], [['top', 'a'], ['a', 'w'], ['top', 'x']]);
    const s = windowScope(g, 1);
    expect(s.graph.nodes.map((n) => n.id)).toEqual(['top', 'a', 'w']);
    expect([...s.dimmed]).toEqual(['top']);
    expect(s.graph.edges).toHaveLength(2);
  });

  it('a coordinator sits over the middle worker', () => {
    const l = layout(graph([pane('c'), pane('w1'), pane('w2'), pane('w3')], [['c', 'w1'], ['c', 'w2'], ['c', 'w3']]));
    const at = Object.fromEntries(l.placed.map((p) => [p.node.id, p]));
    expect(at.c.x).toBe(at.w2.x);
    expect([at.w1.x, at.w2.x, at.w3.x]).toEqual([24, 268, 512]);
    expect([at.c.y, at.w1.y]).toEqual([24, 24 + 74 + 56]);
  });

  it('without edges the nodes stand in one row 104 px from the top', () => {
    const l = layout(graph([pane('a'), pane('b'), pane('c')]));
    expect(l.placed.map((p) => [p.x, p.y])).toEqual([[24, 104], [268, 104], [512, 104]]);
  });

  it('a cycle lays every node out', () => {
    const l = layout(graph([pane('a'), pane('b'), pane('c')], [['a', 'b'], ['b', 'c'], ['c', 'a'], ['a', 'a'], ['b', 'zz']]));
    expect(l.placed.map((p) => p.node.id).sort()).toEqual(['a', 'b', 'c']);
    expect(l.placed.every((p) => Number.isFinite(p.x) && Number.isFinite(p.y))).toBe(true);
  });

  it('role and brief lines make every node taller', () => {
    expect(layout(graph([pane('a')]), 2).nodeHeight).toBe(104);
  });

  it('zoom stays between 20 and 200 %', () => {
    let v = { zoom: 1, x: 0, y: 0 };
    for (let i = 0; i < 20; i++) v = zoomAt(v, 1.25, 100, 100);
    expect(v.zoom).toBe(2);
    for (let i = 0; i < 30; i++) v = zoomAt(v, 0.8, 100, 100);
    expect(v.zoom).toBe(0.2);
    expect(clampZoom(5)).toBe(2);
  });

  it('zoom keeps the point under the pointer', () => {
    const v = zoomAt({ zoom: 1, x: 10, y: 20 }, 2, 110, 120);
    expect([(110 - v.x) / v.zoom, (120 - v.y) / v.zoom]).toEqual([100, 100]);
  });

  it.each<[number, number, number, number, { zoom: number; x: number; y: number }]>([
    [1000, 800, 500, 300, { zoom: 1, x: 250, y: 250 }],
    [548, 400, 1000, 100, { zoom: 0.5, x: 24, y: 175 }],
    [300, 300, 10000, 10000, { zoom: 0.2, x: -850, y: 24 }],
  ])('fit %d×%d over %d×%d', (vw, vh, dw, dh, want) => {
    expect(fit(vw, vh, dw, dh)).toEqual(want);
  });

  it('wheel zoom and wire kinds', () => {
    expect(wheelZoomFactor(-100, false)).toBeCloseTo(Math.E);
    expect(wheelZoomFactor(-5, true)).toBeCloseTo(Math.E);
    expect(wireKind({ from: 'a', to: 'b', kind: 'orch' }, pane('b', { team: { members: 2 } }))).toBe('team');
    expect(wireKind({ from: 'a', to: 'b', kind: 'orch' }, pane('b'))).toBe('orch');
    expect(wireKind({ from: 'a', to: 'b', kind: 'spawn' }, pane('b'))).toBe('subagent');
  });
});

describe('requests', () => {
  it.each<[unknown, string | null]>([
    ['/s/work?w=2', '/s/work?w=2'],
    ['https://control.example/m/box', 'https://control.example/m/box'],
    ['http://control.example/m/box', null],
    ['https://evil.example/', null],
    ['//evil.example/x', null],
    ['/\\evil.example', null],
    ['javascript:alert(1)', null],
    ['data:text/html,x', null],
    ['http://127.0.0.1:7681/s/x', 'http://127.0.0.1:7681/s/x'],
    [42, null],
  ])('location %j', (loc, want) => {
    expect(safeLocation(loc, 'https://control.example', 'http://127.0.0.1:7681')).toBe(want);
  });

  it.each<[number, unknown, string]>([
    [200, undefined, 'done'],
    [404, 'x', "this machine's qv cannot do that yet (qv upgrade)"],
    [409, 'not a worker', 'not a worker'],
    [500, undefined, 'HTTP 500'],
  ])('outcome %d', (status, error, want) => {
    expect(outcome(status, error)).toBe(want);
  });

  it.each<[string, string | undefined, string | null]>([
    ['   ', undefined, null],
    ['   ', 'reviewer', ''],
    [' a\n\tb ', undefined, 'a b'],
    ['reviewer', 'reviewer', null],
    ['x'.repeat(130), undefined, 'x'.repeat(120)],
  ])('role %j over %j', (text, old, want) => {
    expect(roleToSave(text, old)).toBe(want);
  });
});

describe('all sessions', () => {
  it('names each node after the session that answered it, the first one owning a node', () => {
    const work = graph([pane('%1', { agent: 'claude' }), pane('%9', { session: 'far', window: 4 })], [['%1', '%9']]);
    const other = graph([pane('%2', { agent: 'claude', window: 1 }), pane('%1'), pane('r/%5', { machineSlug: 'r' })], [['%1', '%9'], ['%2', 'r/%5']]);
    const g = joinSessions([['work', work], ['gone', null], ['other', other]]);
    expect(g.nodes.map((n) => [n.id, n.session])).toEqual([['%1', 'work'], ['%9', 'far'], ['%2', 'other'], ['r/%5', undefined]]);
    expect(g.edges).toEqual([{ from: '%1', to: '%9', kind: 'orch' }, { from: '%2', to: 'r/%5', kind: 'orch' }]);
  });
  it.each<[string, Partial<GraphNode>, boolean, string]>([
    ['a pane in a session', { agent: 'claude', window: 1, session: 'other' }, false, 'claude · window 1'],
    ['a pane in the all-sessions view', { agent: 'claude', window: 1, session: 'other' }, true, 'other · claude · window 1'],
    ['a pane on another machine', { agent: 'codex', window: 2, session: 'build', machineSlug: 'r' }, false, 'build · codex · window 2'],
    ['a pane without agent or window', { agent: undefined, window: undefined }, true, 'agent · window 0'],
    ['a subagent', { kind: 'subagent', agent: 'Explore' }, true, 'subagent · Explore'],
    ['a teammate', { kind: 'teammate' }, false, 'teammate (in-process)'],
  ])('kind text: %s', (_, extra, all, want) => {
    expect(nodeKindText(pane('%1', extra), all)).toBe(want);
  });
});
