import { describe, expect, it } from 'vitest';
import { asking, askingWindows, docScopes, fitTabs, mainPanes, readDirs, sessionScope, sideOpen, sideWidth, vaultFrame, windowScope, type WatchedPane } from './desk';
import { dropRefusal, orphans, sessionSummary } from './deskagents';
import { controlBase, machineRows } from './machinerows';

describe('sidebar', () => {
  it.each<[string | null, number, boolean]>([
    [null, 1099, false],
    [null, 1100, true],
    ['shut', 1400, false],
    ['open', 800, true],
  ])('stored %j at %d px: open %s', (stored, width, want) => {
    expect(sideOpen(stored, width)).toBe(want);
  });

  it.each<[string | null, number]>([
    [null, 440],
    ['600', 440],
    ['179', 440],
    ['180', 180],
    ['480', 480],
    ['wide', 440],
  ])('width %j', (stored, want) => {
    expect(sideWidth(stored)).toBe(want);
  });
});

describe('tabs', () => {
  const twelve = Array(12).fill(100);
  it.each<[string, number[], number, number, number[], number]>([
    ['all fit beside "+"', [100, 100, 100], 330, 0, [0, 1, 2], 0],
    ['twelve in a narrow head', twelve, 600, 2, [0, 1, 2, 3], 8],
    ['the active one at the end', twelve, 600, 11, [0, 1, 2, 11], 8],
    ['only room for the active one', [300, 300, 300], 400, 2, [2], 2],
  ])('%s', (_w, widths, available, active, shown, more) => {
    expect(fitTabs(widths, available, 30, 80, active)).toEqual({ shown, more });
  });
});

describe('asking windows', () => {
  it.each<[string, WatchedPane[], number[]]>([
    ['none', [{ agent: 'claude', window: 1, state: 'working' }], []],
    ['a question on screen', [{ agent: 'claude', window: 2, state: 'waiting', prompt: { question: 'Go?' } }], [2]],
    ['waiting by a hook, no question read', [{ agent: 'codex', window: 3, state: 'waiting' }], [3]],
    ['two panes of one window count once', [{ agent: 'claude', window: 4, state: 'waiting' }, { agent: 'codex', window: 4, prompt: { title: 'Run?' } }], [4]],
    ['in window order', [{ agent: 'claude', window: 5, state: 'waiting' }, { agent: 'claude', window: 1, state: 'waiting' }], [1, 5]],
    ['a pane without an agent', [{ window: 6, state: 'waiting' }], []],
  ])('%s', (_w, panes, want) => expect(askingWindows(panes)).toEqual(want));
});

describe('panes', () => {
  const panes: WatchedPane[] = [
    { id: '%1', session: 'w', window: 1, agent: 'claude', state: 'working', title: '✳ Fix the build', turn: { startedAt: 5 } },
    { id: '%2', session: 'w', window: 2, agent: 'codex', state: 'waiting', title: 'Which file?', prompt: { title: '', question: 'Which file?' } },
    { id: '%3', session: 'w', window: 2, agent: 'claude', orch: { role: 'worker', parent: '%1' } },
    { id: '%4', session: 'w', window: 3, agent: 'claude', subagents: { running: 2 } },
    { id: '%5', session: 'w', window: 4, agent: 'claude', orch: { role: 'worker', parent: '%3' } },
    { id: '%6', session: 'w', window: 5, agent: 'claude', orch: { role: 'worker', parent: '%5' } },
    { id: '%7', session: 'w', window: 6, agent: 'claude', orch: { role: 'worker', parent: 'far/%9' } },
    { id: '%8', session: 'w', window: 7, agent: 'claude', orch: { role: 'worker', parent: '%4' } },
  ];
  const name = (id: string) => `[${id}]`;

  it('the main pane prefers an orchestration record', () => {
    expect(mainPanes(panes).get('w|2')?.id).toBe('%3');
    expect(asking(panes[1])).toBe('Which file?');
    expect(asking({ prompt: {} })).toBe('a question');
  });

  it('a worker whose coordinator is gone is an orphan', () => {
    const gone: WatchedPane = { id: '%9', session: 'w', window: 9, agent: 'claude', orch: { role: 'worker', parent: '%42' } };
    expect(orphans([...panes, gone]).map((p) => p.id)).toEqual(['%9']);
  });

  it('a session summary', () => {
    expect(sessionSummary(panes.slice(0, 7))).toBe('1 asking · 1 working · 2 subagents · Which file?');
    expect(sessionSummary([panes[0]])).toBe('1 working · Fix the build');
    expect(sessionSummary([{ agent: 'claude', state: 'idle' }])).toBe('');
  });

  it.each<[string, string, string, string | null]>([
    ['onto itself', '%1', '%1', "[%1] can't be its own worker"],
    ['already its worker', '%3', '%1', '[%3] already works for [%1]'],
    ['a coordinator onto its own worker', '%1', '%3', '[%3] works under [%1]: it would go round'],
    ['a coordinator onto a worker two below', '%3', '%6', '[%6] works under [%3]: it would go round'],
    ['too deep', '%4', '%6', 'Too deep: at most 4 agents may be above a worker'],
    ['a chain below the child counts', '%1', '%8', 'Too deep: at most 4 agents may be above a worker'],
    ['four above is the most', '%2', '%6', null],
    ['fine', '%2', '%4', null],
    ['a worker of another machine may move here', '%7', '%2', null],
  ])('drop %s', (_w, child, target, want) => {
    expect(dropRefusal(child, target, panes, name)).toBe(want);
  });
});

describe('machines and addresses', () => {
  it('lists the other machines with their lines and tones', () => {
    const rows = machineRows(
      [
        { slug: 'here', name: 'Here', online: true },
        { slug: 'box', name: 'Box', online: true, sessions: 1 },
        { slug: 'nap', name: 'Nap', status: { state: 'asleep' } },
        { slug: 'hot', name: 'Hot', status: { state: 'online', health: { level: 'critical' } }, sessions: 3 },
        { slug: 'BAD SLUG', name: 'x', online: true },
        { slug: 'gone', name: 'Gone', status: { state: 'weird' } },
      ],
      { slug: 'here' },
    );
    expect(rows.map((r) => [r.slug, r.line, r.tone])).toEqual([
      ['box', '1 session', 'ok'],
      ['nap', 'asleep', 'off'],
      ['hot', '3 sessions', 'critical'],
      ['gone', 'offline', 'off'],
    ]);
  });

  it.each<[string | undefined, string]>([
    ['https://cp.example/', 'https://cp.example'],
    ['http://localhost:8080', 'http://localhost:8080'],
    ['http://cp.example', 'https://default.example'],
    ['javascript:alert(1)', 'https://default.example'],
    [undefined, 'https://default.example'],
  ])('control %j', (c, want) => {
    expect(controlBase(c, 'https://default.example')).toBe(want);
  });

  it('the vault scope goes as a query value', () => {
    expect(vaultFrame('work/a b&c=d#e', true)).toBe('/vault?scope=work%2Fa+b%26c%3Dd%23e&theme=dark');
    expect(vaultFrame('', false)).toBe('/vault?theme=light');
  });
});

describe('Doc buttons', () => {
  const dirs = readDirs({ dirs: { '': { work: 'work', 'a/b': 'x' }, work: { lead: 'lead', '3': '3', bad: '../up' } } });
  it.each<[string, { index: number; name?: string } | null, string | null]>([
    ['work', null, 'work'],
    ['work', { index: 1, name: 'lead' }, 'work/lead'],
    ['work', { index: 3 }, 'work/3'],
    ['work', { index: 4, name: 'other' }, null],
    ['work', { index: 9, name: 'bad' }, null],
    ['home', null, null],
  ])('session %s window %o: %s', (session, w, want) => {
    expect(w ? windowScope(dirs, session, w) : sessionScope(dirs, session)).toBe(want);
  });
  it('reads sessions and windows with documents when there is no vault', () => {
    expect([...docScopes([{ session: 'work', window: 2, windowName: 'lead' }, { session: '' }, {}])]).toEqual(['work', 'work|lead', 'work|2']);
  });
});
