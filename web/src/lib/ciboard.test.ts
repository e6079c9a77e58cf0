import { describe, expect, it } from 'vitest';
import { ageText, durationText, groupName, mark, nextDelay, opensHere, orderWorkflows, ownGroup, runnerText, sectioned, shownBoard, stateText, TEXTS } from './ciboard';
import { httpsAddress, sessionPath } from './addresses';

describe('marks', () => {
  it.each([
    ['in_progress', '', 'running'],
    ['queued', '', 'queued'],
    ['waiting', '', 'queued'],
    ['completed', 'success', 'ok'],
    ['completed', 'failure', 'bad'],
    ['completed', 'timed_out', 'bad'],
    ['completed', 'startup_failure', 'bad'],
    ['completed', 'action_required', 'bad'],
    ['completed', 'cancelled', 'off'],
    ['completed', 'skipped', 'off'],
    ['completed', 'stale', 'off'],
    ['completed', 'neutral', 'neutral'],
    ['completed', undefined, 'neutral'],
  ])('%s/%s is %s', (s, c, want) => expect(mark(s, c)).toBe(want));
});

describe('reading', () => {
  const run = (id: number, status: string, conclusion: string, createdAt: string) => ({ id, status, conclusion, createdAt });
  it('orders running, then failed, then the rest, newest first', () => {
    const ws = [
      { name: 'old ok', run: run(1, 'completed', 'success', '2026-01-01T00:00:00Z') },
      { name: 'failed', run: run(2, 'completed', 'failure', '2026-01-02T00:00:00Z') },
      { name: 'new ok', run: run(3, 'completed', 'success', '2026-01-03T00:00:00Z') },
      { name: 'running', run: run(4, 'in_progress', '', '2026-01-01T00:00:00Z') },
      { name: 'none', run: null },
      { name: 'same time, higher id', run: run(9, 'completed', 'success', '2026-01-03T00:00:00Z') },
    ];
    expect(orderWorkflows(ws).map((w) => w.name)).toEqual(['running', 'failed', 'same time, higher id', 'new ok', 'old ok', 'none']);
  });
  it.each([
    ['one workflow still running: 10 s', [{ run: { status: 'completed' } }, { run: { status: 'in_progress' } }], 10000],
    ['one queued: 10 s', [{ run: { status: 'queued' } }], 10000],
    ['all done: 60 s', [{ run: { status: 'completed' } }, { run: null }], 60000],
    ['no workflows: 60 s', [], 60000],
  ])('%s', (_n, workflows, want) => expect(nextDelay({ workflows })).toBe(want));
  it.each([
    [{ state: 'ok', provider: 'github' }, true],
    [{ state: 'not-github', provider: '' }, false],
    [{ state: 'no-gh', provider: 'github' }, false],
    [null, false],
  ])('shown %j', (b, want) => expect(shownBoard(b)).toBe(want));
});

describe('words', () => {
  it.each([
    [5000, false, '5s ago'],
    [59999, false, '59s ago'],
    [60000, false, '1m ago'],
    [3600000, false, '1h ago'],
    [2 * 86400000, false, '2d ago'],
    [5000, true, '5초 전'],
    [120000, true, '2분 전'],
    [3 * 3600000, true, '3시간 전'],
    [86400000, true, '1일 전'],
  ])('age %i (ko %s)', (ms, ko, want) => expect(ageText(ms, ko)).toBe(want));
  it.each([
    [42000, '42s'],
    [125000, '2m 5s'],
    [3 * 3600000 + 4 * 60000, '3h 4m'],
  ])('duration %i', (ms, want) => expect(durationText(ms)).toBe(want));
  it.each([
    ['en', 'no-gh', 'gh is not installed on this machine'],
    ['ko', 'no-gh', '이 머신에 gh가 없습니다'],
    ['ko', 'limited', 'GitHub 요청 한도, 기다리는 중'],
    ['en', 'what', 'Not read'],
    ['ko', undefined, '읽지 못함'],
  ] as const)('%s state %s', (lang, state, want) => expect(stateText(TEXTS[lang], state)).toBe(want));
  it('Korean and English say "no run"', () => {
    expect(TEXTS.ko.noRun).toBe('실행 없음');
    expect(TEXTS.en.noRun).toBe('No run');
  });
});

describe('jobs', () => {
  const hosted = { runner: { kind: 'hosted', labels: ['ubuntu-latest'] } };
  const self = { runner: { kind: 'self-hosted', labels: ['gpu-box', 'self-hosted'] } };
  it.each([
    ['a self-hosted job opens a log window', self, { runners: ['ubuntu-latest'] }, false, true],
    ['a hosted job links to GitHub', hosted, { runners: ['self-hosted'] }, false, false],
    ['runner unknown, workflow only self-hosted', {}, { runners: ['self-hosted'] }, false, true],
    ['runner unknown, mixed labels', {}, { runners: ['self-hosted', 'linux'] }, false, false],
    ['another machine always GitHub', self, { runners: [] }, true, false],
  ])('%s', (_n, job, wf, elsewhere, want) => expect(opensHere(job, wf, elsewhere)).toBe(want));
  it.each([
    [hosted, 'GitHub'],
    [self, 'gpu-box'],
    [{}, ''],
  ])('runner %j', (j, want) => expect(runnerText(j)).toBe(want));
});

describe('overview', () => {
  const own = { root: '/r', owners: [{ name: 'lead', pane: '%1', how: 'cwd' }], project: 'app' };
  const other = { root: '/o', owners: [{ name: 'w1', pane: '%2', how: 'cwd' }], project: 'lib' };
  it.each([
    ['own group', own, true],
    ['another pane', other, false],
    ['an upstream of the same folder', { ...own, upstreamOf: '/r', remote: 'upstream' }, false],
  ])('%s', (_n, g, want) => expect(ownGroup(g, '%1', '/r')).toBe(want));
  it.each([
    [{ groups: [own] }, false],
    [{ groups: [own, other] }, true],
    [{ groups: [own], skipped: [{ name: 'x', why: 'no folder' }] }, true],
    [{ groups: [], skipped: [{ name: 'x' }] }, false],
  ])('sections for %j', (o, want) => expect(sectioned(o, '%1', '/r')).toBe(want));
  it.each([
    [{ upstreamOf: '/r', remote: 'upstream', project: 'app' }, 'upstream'],
    [{ project: 'app' }, 'app'],
    [{ machine: 'laptop' }, 'laptop'],
    [{ owners: [{ name: 'a' }, { name: 'b' }] }, 'a, b'],
  ])('name of %j', (g, want) => expect(groupName(g)).toBe(want));
});

describe('addresses from answers', () => {
  it.each([
    ['https://github.com/o/r/actions/runs/1', 'https://github.com/o/r/actions/runs/1'],
    ['http://github.com/o/r', null],
    ['javascript:alert(1)', null],
    ['data:text/html,x', null],
    ['/relative', null],
    [42, null],
  ])('%j opens as %j', (a, want) => expect(httpsAddress(a)).toBe(want));
  it.each([
    ['work', 3, '/s/work?w=3'],
    ['my-session_2', undefined, '/s/my-session_2'],
    ['..', 1, null],
    ['a/b', 1, null],
    ['x?y', 1, null],
    ['', 1, null],
    ['work', -1, '/s/work'],
  ])('%j window %j goes to %j', (s, w, want) => expect(sessionPath(s, w)).toBe(want));
});
