import { describe, expect, it } from 'vitest';
import {
  ageRange,
  binarySize,
  cleanConfirm,
  cleanResult,
  compareVersions,
  cutMiddle,
  decimalSize,
  ghostCommand,
  groupGhosts,
  guardChip,
  hooksOffer,
  keepChoices,
  memLevel,
  ptyChip,
  shareSize,
  splitReleases,
  statusReading,
  usageLine,
  viewableInline,
  whatsNewAtStart,
  type GhostTty,
} from './machine';

const GB = 1024 ** 3;

describe('memory grades', () => {
  it.each([
    ['96 % used, no swap', { memUsed: 96, swapUsed: null }, { memTotal: 100, swapTotal: 0 }, 'critical'],
    ['88 % used', { memUsed: 88 }, { memTotal: 100 }, 'warn'],
    ['87 % used', { memUsed: 87 }, { memTotal: 100 }, 'ok'],
    ['swap 75 %', { memUsed: 10, swapUsed: 75, swapTotal: 100 }, { memTotal: 100 }, 'warn'],
    ['swap 92 % of the machine\'s', { memUsed: 10, swapUsed: 92 }, { memTotal: 100, swapTotal: 100 }, 'critical'],
    ['unknown total', { memUsed: 99 }, {}, 'ok'],
  ])('%s', (_, s, m, level) => expect(memLevel(s, m)).toBe(level));

  it('the status reading names the known parts', () => {
    expect(statusReading({ memUsed: 50, swapUsed: 1, swapTotal: 4 }, { memTotal: 100 })).toBe('mem 50% · swap 25%');
    expect(statusReading({ memUsed: 50 }, { memTotal: 100, swapTotal: 0 })).toBe('mem 50%');
    expect(statusReading(undefined, undefined)).toBe('');
  });
});

describe('sizes', () => {
  it.each([
    [binarySize, 512, '512 B'],
    [binarySize, 1536, '1.5 KB'],
    [binarySize, 15 * 1024 * 1024, '15 MB'],
    [binarySize, 2 * GB, '2.0 GB'],
    [shareSize, 3 * GB / 2, '1.5 GB'],
    [shareSize, 300 * 1024 * 1024, '300 MB'],
    [decimalSize, 999, '999 B'],
    [decimalSize, 1500, '1.5 KB'],
    [decimalSize, 250e9, '250.0 GB'],
  ] as [(n: number) => string, number, string][])('%#: %s', (f, n, text) => expect(f(n)).toBe(text));
});

describe('terminal figures', () => {
  it.each([
    [{ level: 'ok', used: 3, max: 4, ghosts: 2 }, null],
    [{ level: 'warn', used: 200, max: 256, approx: true }, ['PTY ~200/256', 'About 200 of 256 terminals in use (warning). Click to review.']],
    [{ level: 'critical', used: 250, max: 256, ghosts: 40 }, ['PTY 250/256', '250 of 256 terminals in use, 40 by ghost shells (critical). Click to review.']],
  ])('%j', (p, want) => {
    const c = ptyChip(p);
    expect(c ? [c.text, c.title] : null).toEqual(want);
  });
});

describe('ghost shells', () => {
  it.each([
    [['-bash', '-l'], 'bash (login)'],
    [['/bin/zsh', '--login', 'x'], 'zsh --login x'],
    [['-zsh', '--login'], 'zsh (login)'],
    [[], '?'],
  ])('%j reads %s', (argv, text) => expect(ghostCommand(argv)).toBe(text));

  it('groups by folder with the home as "~", the no-folder group last and folded', () => {
    const rows: GhostTty[] = [
      { tty: 'pts/1', cwd: '/home/kim/src/app', ageSec: 120 },
      { tty: 'pts/2', cwd: '/home/kim/src/app', ageSec: 7200 },
      { tty: 'pts/3', cwd: '/', ageSec: 3 * 86400 },
      { tty: 'pts/4', cwd: '/home/kim/notes', ageSec: 86400 },
    ];
    expect(groupGhosts(rows).map((g) => [g.name, g.parent, g.rows.length, g.range, g.folded])).toEqual([
      ['app', '~/src', 2, '2m–2h', false],
      ['notes', '~', 1, '1 day', false],
      ['No folder (/)', '', 1, '3 days', true],
    ]);
  });

  it('cuts long parents in the middle and writes day ranges', () => {
    expect(cutMiddle('a'.repeat(30) + 'b'.repeat(30), 44)).toHaveLength(44);
    expect(cutMiddle('short', 44)).toBe('short');
    expect(ageRange([86400, 5 * 86400])).toBe('1–5 days');
  });

  it('a dry run with nothing to clean asks nothing', () => {
    const dry = { ttys: [{ tty: 'pts/1', state: 'changed' }, { tty: 'pts/2', state: 'not-a-ghost' }] };
    expect(cleanConfirm({ kind: 'all', rows: [] }, dry, 'box')).toBeNull();
    expect(cleanConfirm({ kind: 'all', rows: [] }, { ttys: [] }, 'box')).toBeNull();
  });

  it.each([
    [{ kind: 'row', row: { tty: 'pts/1', argv: ['-bash'], ageSec: 7200, procs: 1 }, folder: '~/src' }, ['Clean up this ghost shell?', 'Ends bash (login) on pts/1, started 2 hours ago in ~/src.']],
    [{ kind: 'row', row: { tty: 'pts/1', argv: ['sh'], procs: 3 }, folder: '' }, ['Clean up this ghost shell?', 'Ends 3 processes on pts/1 (sh and 2 more).']],
    [{ kind: 'group', rows: [{ tty: 'a', procs: 2 }, { tty: 'b' }], folder: 'app' }, ['Clean up 2 ghost shells in app?', 'Ends 3 processes and frees 2 terminals. Windows you can see are not touched.']],
    [{ kind: 'all', rows: [{ tty: 'a' }, { tty: 'b' }] }, ['Clean up all 2 ghost shells?', 'Ends 2 processes on box. Windows you can see are not touched.']],
  ] as const)('confirmation %#', (scope, want) => {
    const dry = { ttys: [{ tty: 'a', state: 'would-clean' }, { tty: 'b', state: 'would-clean' }] };
    const c = cleanConfirm(scope as never, dry, 'box');
    expect([c?.title, c?.text]).toEqual(want);
  });

  it.each([
    [{ ttys: [{ tty: 'a', state: 'cleaned' }, { tty: 'b', state: 'cleaned' }], freed: 2 }, ['Cleaned up 2 · 2 terminals freed']],
    [{ ttys: [{ tty: 'a', state: 'cleaned' }, { tty: 'b', state: 'left' }] }, ['Cleaned up 1 of 2. 1 is still running.']],
    [{ ttys: [{ tty: 'a', state: 'changed' }, { tty: 'b', state: 'changed' }, { tty: 'c', state: 'not-a-ghost' }] }, ['2 changed since the list was read and were left alone.', '1 is no longer a ghost shell.']],
    [{ ttys: [] }, ['Nothing to clean up: these changed since the list was read.']],
  ])('result %#', (a, lines) => expect(cleanResult(a)).toEqual(lines));
});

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

describe('hooks offer', () => {
  const sets = { claude: { state: 'partial' }, codex: { state: 'installed' }, gemini: 'none' };
  it.each([
    ['the first agent not installed', ['codex', 'claude', 'gemini'], {}, 'claude'],
    ['a dismissed state is skipped', ['claude', 'gemini'], { seen: { claude: 'partial' } }, 'gemini'],
    ['never hides it', ['claude'], { never: true }, null],
    ['no agents', [undefined], {}, null],
  ])('%s', (_, panes, seen, agent) => expect(hooksOffer(sets, panes, seen)?.agent ?? null).toBe(agent));

  it('closed at "partial", it comes back at "none"', () => {
    const seen = { seen: { claude: 'partial' } };
    expect(hooksOffer({ claude: 'partial' }, ['claude'], seen)).toBeNull();
    expect(hooksOffer({ claude: 'none' }, ['claude'], seen)).toEqual({ agent: 'claude', state: 'none' });
  });
});

describe("what's new", () => {
  const rel = ['1.1.0', '1.2.0', '1.3.0', '1.3.1', '1.4.0', '1.5.0'].map((version) => ({ version }));
  it.each([
    ['1.4.0', null, { open: false, store: true }],
    ['1.4.0', '1.4.0', { open: false, store: false }],
    ['1.4.0', '1.2.0', { open: true, store: true }],
    ['1.4.0', '1.5.0', { open: false, store: true }],
    ['nonsense', '1.2.0', { open: false, store: false }],
  ])('running %s, stored %s', (running, stored, want) => expect(whatsNewAtStart(running, stored, rel)).toEqual(want));

  it('after 1.2.0 to 1.4.0: 1.3.x and 1.4.0 fresh, newest first; by hand only 1.4.0', () => {
    const up = splitReleases(rel, '1.4.0', '1.2.0');
    expect(up.fresh.map((r) => r.version)).toEqual(['1.4.0', '1.3.1', '1.3.0']);
    expect(up.earlier.map((r) => r.version)).toEqual(['1.2.0', '1.1.0']);
    expect(splitReleases(rel, 'v1.4.0', null).fresh.map((r) => r.version)).toEqual(['1.4.0']);
  });

  it('compares three numbers with or without "v"', () => {
    expect(compareVersions('v1.10.0', '1.9.9')).toBe(1);
    expect(compareVersions('1.2.3', 'v1.2.3')).toBe(0);
  });
});

describe('uploads', () => {
  it('a stored keep of 14 days is its own choice', () => {
    expect(keepChoices(14).map((c) => c[1])).toEqual(['Keep forever', 'Keep 7 days', 'Keep 30 days', 'Keep 90 days', 'Keep 1 year', 'Keep 14 days']);
    expect(keepChoices(30)).toHaveLength(5);
  });

  it.each([
    [{ files: 1, bytes: 1500 }, '1.5 KB in 1 file', false],
    [{ files: 3, bytes: 2e6, bytesAtLeast: true, diskFree: 5e9 }, 'at least 2.0 MB in 3 files · 5.0 GB free on this disk', false],
    [{ files: 0, bytes: 0, diskFree: 1e8, floor: 1e9 }, '0 B in 0 files · 100.0 MB free on this disk · New uploads are refused until 1.0 GB is free', true],
  ])('%j', (u, text, low) => expect(usageLine(u)).toEqual({ text, low }));

  it.each([
    ['a.png', true],
    ['clip.mp4', true],
    ['notes.txt', true],
    ['draw.svg', false],
    ['page.html', false],
    ['feed.xml', false],
  ])('%s opens inline: %s', (name, yes) => expect(viewableInline(name)).toBe(yes));
});
