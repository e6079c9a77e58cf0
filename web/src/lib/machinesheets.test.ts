import { describe, expect, it } from 'vitest';
import type { GhostTty } from './machine';
import {
  ageRange,
  binarySize,
  cleanConfirm,
  cleanResult,
  cutMiddle,
  decimalSize,
  ghostCommand,
  groupGhosts,
  keepChoices,
  shareSize,
  usageLine,
  viewableInline,
} from './machinesheets';

const GB = 1024 ** 3;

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

describe('ghost shells', () => {
  it.each([
    ['-bash -l', 'bash (login)'],
    ['/bin/zsh --login x', 'zsh --login x'],
    ['-zsh  --login', 'zsh (login)'],
    ['', '?'],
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
    [{ kind: 'row', row: { tty: 'pts/1', argv: '-bash', ageSec: 7200, procs: 1 }, folder: '~/src' }, ['Clean up this ghost shell?', 'Ends bash (login) on pts/1, started 2 hours ago in ~/src.']],
    [{ kind: 'row', row: { tty: 'pts/1', argv: 'sh', procs: 3 }, folder: '' }, ['Clean up this ghost shell?', 'Ends 3 processes on pts/1 (sh and 2 more).']],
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
