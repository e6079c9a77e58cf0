import { describe, expect, it } from 'vitest';
import {
  compareVersions,
  hooksOffer,
  memLevel,
  ptyChip,
  statusReading,
  whatsNewAtStart,
} from './machine';
import { splitReleases } from './machinesheets';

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

