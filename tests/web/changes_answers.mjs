// Recorded answers of the share's changes, orchestration and CI routes, in
// the forms the share writes (key for key). The end-to-end test compares the
// keys of the git answers with a real share's, so they cannot drift.

const now = Date.now();
const iso = (msAgo) => new Date(now - msAgo).toISOString();

// ---- the checkout (/api/git/status, /api/git/diff) ----

export const gitStatus = {
  ahead: 1,
  behind: 2,
  branch: 'main',
  cwd: '/src/app',
  detached: false,
  files: [
    { path: 'README.md', staged: 'A' },
    { path: 'src/b.ts', unstaged: 'M' },
    { path: '.env', unstaged: 'M' },
    { path: 'src/c.ts', staged: 'M', unstaged: 'M', conflict: true },
  ],
  head: '0123456789abcdef0123456789abcdef01234567',
  root: '/src/app',
  truncated: false,
  upstream: 'origin/main',
};

const ctx = (n, text) => ({ kind: 'context', old: n, new: n, text });
export const gitDiff = {
  cwd: '/src/app',
  files: [
    {
      path: 'src/b.ts',
      status: 'modified',
      additions: 2,
      deletions: 1,
      hunks: [
        {
          header: '@@ -1,13 +1,14 @@',
          oldStart: 1,
          oldLines: 13,
          newStart: 1,
          newLines: 14,
          lines: [
            ...Array.from({ length: 2 }, (_, i) => ctx(i + 1, `// line ${i + 1}`)),
            { kind: 'del', old: 3, text: 'const a = 1;' },
            { kind: 'add', new: 3, text: 'const a = "<img src=x onerror=window.__pwned=1>";' },
            ...Array.from({ length: 8 }, (_, i) => ctx(i + 4, `// line ${i + 4}`)),
            { kind: 'add', new: 12, text: 'export const b = a;' },
            ctx(13, '// end'),
          ],
        },
      ],
    },
    { path: '.env', status: 'modified', additions: 1, deletions: 0, hunks: [], hidden: 'secret' },
    { path: 'src/c.ts', status: 'modified', additions: 1, deletions: 1, hunks: [] },
  ],
  root: '/src/app',
  staged: false,
  truncated: false,
};

export const gitDiffStaged = {
  cwd: '/src/app',
  files: [
    {
      path: 'README.md',
      status: 'added',
      additions: 2,
      deletions: 0,
      hunks: [{ header: '@@ -0,0 +1,2 @@', oldStart: 0, oldLines: 0, newStart: 1, newLines: 2, lines: [{ kind: 'add', new: 1, text: '# App' }, { kind: 'add', new: 2, text: 'hello' }] }],
    },
  ],
  root: '/src/app',
  staged: true,
  truncated: false,
};

export const notACheckout = { error: 'not in a git checkout', cwd: '/tmp/scratch' };

// ---- a worker's worktree (/api/orch/diff, /api/orch/trees, /api/orch/pick, /api/orch/ask) ----

const longDiff = ['diff --git a/big.txt b/big.txt', 'index 1111111..2222222 100644', '--- a/big.txt', '+++ b/big.txt', '@@ -0,0 +1,24996 @@']
  .concat(Array.from({ length: 24995 }, (_, i) => `+line ${i + 1}`))
  .join('\n') + '\n';

export function workerDiff(kind) {
  const base = {
    tree: 'r1-try-a',
    baseKind: 'commit',
    baseLine: 'from main at 89abcdef',
    id: 'w1',
    name: 'try-a',
    run: 'r1',
    branch: 'qv/r1/try-a',
    base: '89abcdef0123456789abcdef0123456789abcdef',
    path: '/src/app/.qv/worktrees/try-a',
    repo: '/src/app',
    status: ' M src/x.ts\n?? notes.txt\n',
    diff: 'diff --git a/src/x.ts b/src/x.ts\nindex 1..2 100644\n--- a/src/x.ts\n+++ b/src/x.ts\n@@ -1 +1 @@\n-old <b>bold</b>\n+new\n',
    done: true,
    summary: 'Tried the quick way.',
    fan: 'try',
    members: [
      { id: 'w1', name: 'try-a', agent: 'claude', done: true, branch: 'qv/r1/try-a', stat: ' 1 file changed, 1 insertion(+), 1 deletion(-)', dirty: true },
      { id: 'w2', name: 'try-b', agent: 'codex', done: false, branch: 'qv/r1/try-b', stat: '', dirty: false },
      { id: 'w3', name: 'try-c', agent: 'claude', done: true, branch: 'qv/r1/try-c', stat: ' 2 files changed', dirty: false },
    ],
  };
  if (kind === 'long') return { ...base, fan: undefined, members: undefined, diff: longDiff, truncated: true, name: 'big' };
  return base;
}

export const trees = {
  trees: [
    { id: 'r1-try-a', run: 'r1', worker: 'w1', pane: '%2', agent: 'claude', branch: 'qv/r1/try-a', base: '89abcdef', baseKind: 'commit', path: '/src/app/.qv/worktrees/try-a', dir: '/src/app/.qv/worktrees/try-a', repo: '/src/app', done: true, fan: 'try' },
    { id: 'r1-try-b', run: 'r1', worker: 'w2', pane: '%3', agent: 'codex', branch: 'qv/r1/try-b', base: '89abcdef', baseKind: 'commit', path: '/p/b', dir: '/p/b', repo: '/src/app', done: false, fan: 'try', asker: '%9' },
  ],
};

export const pickFan = { ok: true, result: { merge: { merged: true, into: 'main', commits: 3 }, removed: ['/p/b', '/p/c'], closed: ['%3', '%5'], trees: ['r1-try-b', 'r1-try-c'] } };

export const askDelivering = { tree: 'r1-try-a', pane: '%8', window: 6, session: 'work', agent: 'claude', reused: false, file: '/tmp/ask.md', stage: 'deliver' };

// ---- the CI board (/api/actions/board, /run, /boards, /open) ----

const job = (id, name, status, conclusion, runner, extra = {}) => ({
  id,
  name,
  status,
  ...(conclusion ? { conclusion } : {}),
  startedAt: iso(125000),
  ...(status === 'completed' ? { completedAt: iso(5000) } : {}),
  url: `https://github.com/acme/app/actions/runs/11/job/${id}`,
  steps: [],
  runner,
  ...extra,
});
const hosted = { kind: 'hosted', name: 'GitHub Actions 2', group: 'GitHub Actions', labels: ['ubuntu-latest'] };
const selfHosted = { kind: 'self-hosted', name: 'gpu-box', group: 'Default', labels: ['gpu-box', 'self-hosted', 'linux'] };

export function ciBoard(kind) {
  const running = kind === 'running';
  return {
    state: 'ok',
    provider: 'github',
    repo: 'acme/app',
    host: 'github.com',
    root: '/src/app',
    branch: 'main',
    sha: '0123456789abcdef0123456789abcdef01234567',
    pushed: true,
    url: 'https://github.com/acme/app',
    polledAt: iso(1000),
    workflows: [
      {
        file: 'ci.yml',
        name: 'CI <script>',
        runners: ['ubuntu-latest', 'self-hosted'],
        run: {
          id: 11,
          number: 42,
          workflow: 'CI',
          title: 'fix',
          status: running ? 'in_progress' : 'completed',
          ...(running ? {} : { conclusion: 'failure' }),
          createdAt: iso(300000),
          updatedAt: iso(60000),
          jobs: [
            job(101, 'build', 'completed', 'success', hosted),
            job(102, 'gpu tests', 'completed', 'failure', selfHosted),
            running ? job(103, 'lint', 'in_progress', '', hosted, { step: { number: 2, name: 'Run eslint', of: 5 } }) : job(103, 'lint', 'completed', 'success', hosted),
          ],
        },
      },
      {
        file: 'nightly.yml',
        name: 'Nightly',
        runners: ['self-hosted'],
        run: { id: 12, number: 7, workflow: 'Nightly', title: 'nightly', status: 'completed', conclusion: 'cancelled', createdAt: iso(7200000), updatedAt: iso(7100000), jobs: null },
      },
      { file: 'release.yml', name: 'Release', runners: ['ubuntu-latest'], run: null },
    ],
  };
}

export const ciRun12 = {
  repo: 'acme/app',
  run: { id: 12, number: 7, workflow: 'Nightly', title: 'nightly', status: 'completed', conclusion: 'cancelled', createdAt: iso(7200000), jobs: [{ id: 201, name: 'soak', status: 'completed', conclusion: 'cancelled', startedAt: iso(7200000), completedAt: iso(7100000), steps: [], runner: { kind: '', name: '', group: '', labels: [] } }] },
};

export const ciNotGitHub = { state: 'not-github', provider: '', root: '/src/plain', pushed: false, detail: 'no GitHub remote' };

export const ciBoards = {
  groups: [
    { project: 'app', state: 'ok', provider: 'github', repo: 'acme/app', root: '/src/app', branch: 'main', pushed: true, pane: '%1', machine: '', owners: [{ name: 'lead', pane: '%1', how: 'cwd' }], stale: false, workflows: ciBoard('done').workflows },
    { project: 'lib', state: 'ok', provider: 'github', repo: 'acme/lib', root: '/src/lib', branch: 'feature', pushed: false, pane: '%2', owners: [{ name: 'try-a', pane: '%2', how: 'cwd' }], stale: false, workflows: [] },
    { project: 'app', state: 'limited', provider: 'github', repo: 'upstream/app', root: '/src/app', branch: 'main', pane: '%1', owners: [], stale: true, upstreamOf: '/src/app', remote: 'upstream', workflows: [] },
  ],
  skipped: [{ name: 'scratch', pane: '%7', why: 'not in a git checkout' }],
};
