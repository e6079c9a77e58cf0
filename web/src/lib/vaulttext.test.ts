import { describe, expect, it } from 'vitest';
import { headingOf, headingSection, outline, plainText, readTheme, themeDark } from './vaulttext';

describe('headings', () => {
  it.each<[string, [number, string] | null]>([
    ['## Setup ##', [2, 'Setup']],
    ['#tag', null],
    ['####### x', null],
    ['   # Intro', [1, 'Intro']],
    ['    # code', null],
    ['#', [1, '']],
    ['# C#', [1, 'C']],
    ['#\tx', null],
  ])('%j', (line, want) => {
    const h = headingOf(line);
    expect(h ? [h.level, h.words] : null).toEqual(want);
  });
  it('reads words without their marks', () => {
    expect(plainText('**Setup** of [[Plan#Steps|the plan]] and `x` ==hi== [site](https://e.invalid)')).toBe('Setup of the plan and x hi site');
  });
  it('the outline leaves fenced code out', () => {
    expect(outline('# A\n```\n# not\n```\n## **B**\r\ntext\n### C')).toEqual([
      { level: 1, text: 'A' },
      { level: 2, text: 'B' },
      { level: 3, text: 'C' },
    ]);
  });
  it.each<[string, string | null]>([
    ['a', '# A\nx\n## B\ny\n'],
    [' B ', '## B\ny\n'],
    ['c', '# C\n'],
    ['d', null],
    ['setup', '# **Setup**\n'],
  ])('the section of %j', (name, want) => expect(headingSection('# A\nx\n## B\ny\n# C\n# **Setup**', name)).toBe(want));
});

describe("the desktop's theme", () => {
  it.each<[unknown, { dark: boolean; vars: [string, string][] } | null]>([
    [{ dark: true, vars: { '--background-primary': 'rgba(1,2,3,1.000)', '--accent-h': '210.0' } }, { dark: true, vars: [['--background-primary', 'rgba(1,2,3,1.000)'], ['--accent-h', '210.0']] }],
    [{ dark: false }, { dark: false, vars: [] }],
    [{ dark: 'yes', vars: {} }, null],
    [null, null],
    [[true], null],
    [{ dark: true, vars: { color: 'red', '--x': 'red; background: url(x)', '--y': '} body {', '--z': 'blue' } }, { dark: true, vars: [['--z', 'blue']] }],
  ])('%j', (v, want) => expect(readTheme(v)).toEqual(want));
  it.each<[boolean | null, unknown, boolean, boolean]>([
    [false, 'dark', true, false],
    [null, 'dark', false, true],
    [null, 'light', true, false],
    [null, 'blue', true, true],
    [null, undefined, false, false],
  ])('object %j, asked %j, system dark %j: dark %j', (obj, asked, sys, want) =>
    expect(themeDark(obj === null ? null : { dark: obj, vars: [] }, asked, sys)).toBe(want));
});
