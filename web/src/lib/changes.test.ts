import { describe, expect, it } from 'vitest';
import {
  ask,
  askedText,
  askHint,
  branchLine,
  diffClass,
  diffLines,
  fileLetter,
  keepShown,
  memberLines,
  notesText,
  pickMessage,
  readFailure,
  type AskAnswer,
  type Reply,
} from './changes';

describe('worker diff', () => {
  it.each([
    ['diff --git a/x b/x', 'file'],
    ['index 1234..5678 100644', 'file'],
    ['--- a/x', 'file'],
    ['+++ b/x', 'file'],
    ['@@ -1,2 +1,3 @@ fn', 'hunk'],
    ['+added', 'add'],
    ['-removed', 'del'],
    [' context', 'ctx'],
    ['\\ No newline at end of file', 'ctx'],
  ])('%s is %s', (line, want) => expect(diffClass(line)).toBe(want));

  it('shows 20,000 of 25,000 lines and says it was cut', () => {
    const text = Array.from({ length: 25000 }, (_, i) => `+${i}`).join('\n') + '\n';
    const r = diffLines(text);
    expect(r.lines.length).toBe(20000);
    expect(r.lines[19999]).toBe('+19999');
    expect(r.cut).toBe(true);
  });
  it.each([
    ['', 0, false],
    ['a\nb\n', 2, false],
    ['a\nb', 2, false],
  ])('%j has %i lines', (text, n, cut) => expect(diffLines(text)).toMatchObject({ cut, lines: { length: n } }));

  it.each([
    [{ id: 'w2', name: 'b', agent: 'codex', done: true, stat: ' 2 files changed, 3 insertions(+)', dirty: true }, { name: 'b', who: 'codex · w2', stat: '2 files changed, 3 insertions(+) · not committed' }],
    [{ id: 'w3', stat: '' }, { name: 'w3', who: 'agent · w3', stat: 'no changes' }],
  ])('fan member %j', (m, want) => expect(memberLines(m)).toEqual(want));
});

describe('merging', () => {
  it.each([
    ['a fan member with two others closed', true, 200, { ok: true, result: { merge: { into: 'main', commits: 3 }, closed: ['%4', '%5'] } }, true, 'Merged into main (3 commits). The other 2 closed and their worktrees removed.'],
    ['one commit, not a fan', true, 200, { ok: true, result: { merge: { into: 'dev', commits: 1 }, closed: null } }, false, 'Merged into dev (1 commit).'],
    ['no target named', true, 200, { ok: true, result: { merge: null } }, false, 'Merged into the checkout (0 commits).'],
    ['a conflict says why', false, 409, { error: 'qv/x conflicts with main in a.c, so nothing was merged' }, false, 'qv/x conflicts with main in a.c, so nothing was merged'],
    ['a failure without words', false, 502, null, false, 'Not merged (502).'],
  ])('%s', (_n, ok, status, data, fan, text) => expect(pickMessage(ok, status, data, fan).text).toBe(text));
});

describe('asking', () => {
  it.each([
    [undefined, undefined, 'Opens Claude Code, in plan mode: it reads and does not write. It runs in a window of its own in this worktree, and nothing is typed into the worker.'],
    ['codex', undefined, 'Opens Codex, in a read-only sandbox. It runs in a window of its own in this worktree, and nothing is typed into the worker.'],
    ['pi', undefined, 'Opens pi, run as it is: qv knows no read-only mode for it, so it can change the worktree. It runs in a window of its own in this worktree, and nothing is typed into the worker.'],
    ['claude', '%9', 'An agent is already reading this worktree (%9). A question goes into that window; no new one opens.'],
  ])('hint for %s with reader %s', (agent, reader, want) => expect(askHint(agent, reader)).toBe(want));

  // A fake clock: waiting moves time on at once.
  function io(post: Reply<AskAnswer>, polls: (n: number, t: number) => Reply<AskAnswer>, opts: { open?: (t: number) => boolean } = {}) {
    let t = 0;
    let n = 0;
    let inFlight = 0;
    let most = 0;
    const said: string[] = [];
    const calls: number[] = [];
    return {
      said,
      calls,
      most: () => most,
      io: {
        post: async () => post,
        poll: async () => {
          inFlight++;
          most = Math.max(most, inFlight);
          calls.push(t);
          const r = polls(n++, t);
          inFlight--;
          return r;
        },
        now: () => t,
        wait: async (ms: number) => {
          t += ms;
        },
        open: () => (opts.open ? opts.open(t) : true),
        visible: () => true,
        progress: (s: string) => said.push(s),
      },
    };
  }
  const delivering: Reply<AskAnswer> = { ok: true, status: 200, data: { pane: '%7', session: 'work', window: 4, agent: 'claude', stage: 'deliver' } };

  it('an answer stuck at "deliver" for 95 s fails, asking every 500 ms', async () => {
    const f = io(delivering, () => ({ ok: true, status: 200, data: { pane: '%7', stage: 'deliver', error: '' } }));
    const out = await ask(f.io);
    expect(out).toEqual({ kind: 'failed', message: 'qv did not say the question was typed.' });
    expect(f.calls.length).toBe(190);
    expect(f.calls[0]).toBe(500);
    expect(f.calls.at(-1)).toBe(95000);
    expect(f.most()).toBe(1);
    expect(f.said).toEqual(['Opening claude in a window of its own, then typing the question…']);
  });
  it('"asked" after a few polls succeeds', async () => {
    const f = io(delivering, (n) => ({ ok: true, status: 200, data: { stage: n < 3 ? 'deliver' : 'asked' } }));
    const out = await ask(f.io);
    expect(out.kind).toBe('asked');
    expect(f.calls.length).toBe(4);
  });
  it('a closed dialog stops the poll', async () => {
    const f = io(delivering, () => ({ ok: true, status: 200, data: { stage: 'deliver' } }), { open: (t) => t < 2000 });
    expect(await ask(f.io)).toEqual({ kind: 'stopped' });
    expect(f.calls.length).toBe(3);
  });
  it.each([
    ['a failed stage with its error', delivering, { stage: 'failed', error: 'the pane closed' }, 'the pane closed'],
    ['a failed stage without one', delivering, { stage: 'failed' }, 'The question was not typed.'],
    ['an older qv', { ok: false, status: 404, data: { error: 'not found' } }, null, 'This qv does not ask yet: qv upgrade on that machine.'],
    ['no worktree', { ok: false, status: 404, data: { error: 'no worktree x on this machine' } }, null, 'no worktree x on this machine'],
    ['an answer without a pane', { ok: true, status: 200, data: { stage: 'deliver' } }, null, 'qv answered 200'],
    ['a refusal', { ok: false, status: 410, data: { error: 'the worktree /w is not there any more' } }, null, 'the worktree /w is not there any more'],
  ])('%s', async (_n, post, poll, message) => {
    const f = io(post as Reply<AskAnswer>, () => ({ ok: true, status: 200, data: poll as AskAnswer }));
    expect(await ask(f.io)).toEqual({ kind: 'failed', message });
  });

  it.each([
    [{ session: 'work', window: 4, agent: 'codex', reused: false }, false, 'Asked codex in a new window, work › window 4. The worker was not interrupted.'],
    [{ session: 'work', window: 4, reused: true }, false, 'Typed into the window already reading this worktree: work › window 4. No new window was opened.'],
    [{ session: 'w', window: 2, reused: true }, true, 'This is the window reading this worktree: w › window 2.'],
    [{ session: 'w', window: 2, reused: false }, true, 'Its reader had closed, so a new one was opened: w › window 2.'],
  ])('success line for %j', (a, reader, want) => expect(askedText(a, reader)).toBe(want));
});

describe('checkout', () => {
  it.each([
    [{ branch: 'main', ahead: 1, behind: 2 }, 'main · ↑1 ↓2'],
    [{ branch: 'main', ahead: 0, behind: 3 }, 'main · ↓3'],
    [{ branch: 'main' }, 'main'],
    [{ branch: '(detached)', detached: true, head: '0123456789abcdef' }, 'detached at 0123456'],
  ])('branch line %j', (s, want) => expect(branchLine(s)).toBe(want));

  it.each([
    ['added', false, 'A'],
    ['deleted', false, 'D'],
    ['renamed', false, 'R'],
    ['untracked', false, 'U'],
    ['modified', false, 'M'],
    ['', false, 'M'],
    ['modified', true, '!'],
  ])('%s (conflict %s) is %s', (status, conflict, want) => expect(fileLetter({ path: 'x', status }, conflict)).toBe(want));

  it.each([
    [404, { error: 'not in a git checkout', cwd: '/tmp/x' }, 'Not a git checkout: /tmp/x'],
    [404, { error: 'not in a git checkout', cwd: '' }, 'Not a git checkout'],
    [404, { error: 'no such pane' }, 'no such pane'],
    [403, { error: 'read-only' }, 'This link may not read the checkout.'],
    [500, null, 'qv answered 500'],
  ])('a %i reading', (status, data, want) => expect(readFailure(status, data)).toBe(want));

  it.each([
    ['kept while still on its side', { side: 'unstaged', path: 'b' }, ['a'], ['b'], { side: 'unstaged', path: 'b' }],
    ['gone from its side: the first staged', { side: 'unstaged', path: 'z' }, ['a'], ['b'], { side: 'staged', path: 'a' }],
    ['nothing staged: the first unstaged', null, [], ['b', 'c'], { side: 'unstaged', path: 'b' }],
    ['nothing at all', null, [], [], null],
  ] as const)('%s', (_n, prev, staged, unstaged, want) =>
    expect(keepShown(prev as never, staged.map((path) => ({ path })), unstaged.map((path) => ({ path })))).toEqual(want));

  it('notes go line by line, sorted by path and line', () => {
    expect(
      notesText([
        { side: 'unstaged', path: 'src/b.ts', new: 12, old: 10, text: 'rename this' },
        { side: 'unstaged', path: 'src/b.ts', new: 3, text: 'why?' },
        { side: 'staged', path: 'src/a.ts', old: 7, text: 'keep the old check' },
        { side: 'unstaged', path: 'README.md', text: 'whole file' },
      ]),
    ).toBe('README.md — whole file\nsrc/a.ts:7 (old) — keep the old check\nsrc/b.ts:3 — why?\nsrc/b.ts:12 — rename this');
  });
});
