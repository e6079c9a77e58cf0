import { describe, expect, it } from 'vitest';
import { findPaths } from './paths';

const paths = (t: string) => findPaths(t).map((m) => [m.path, m.line, m.column]);

describe('file paths in terminal text', () => {
  it.each<[string, (string | number | undefined)[][]]>([
    ['edit src/app.ts now', [['src/app.ts', undefined, undefined]]],
    ['at src/app.ts:12:5, then', [['src/app.ts', 12, 5]]],
    ['see main.go:40.', [['main.go', 40, undefined]]],
    ['main.go alone', []],
    ['.env:3', []],
    ['~/notes/todo.md', [['~/notes/todo.md', undefined, undefined]]],
    ['~notes/todo.md', []],
    ['README.md', [['README.md', undefined, undefined]]],
    ['.md', []],
    ['docs/.md', []],
    ['https://example.com/a/b.ts', []],
    ['--out=build/app.js', [['build/app.js', undefined, undefined]]],
    ['(see lib/x.ts)', [['lib/x.ts', undefined, undefined]]],
    ["'a/b.ts'", [['a/b.ts', undefined, undefined]]],
    ['[foo/bar.ts]:', [['foo/bar.ts', undefined, undefined]]],
    ['(a/b(c).ts)', [['a/b(c).ts', undefined, undefined]]],
    ['a/b/ and x/y', [['x/y', undefined, undefined]]],
    ['a/--/', []],
    ['<a/b.ts> "c/d.ts" `e/f.ts`', [['a/b.ts', undefined, undefined], ['c/d.ts', undefined, undefined], ['e/f.ts', undefined, undefined]]],
    ['x|y/z.ts', [['y/z.ts', undefined, undefined]]],
  ])('%j', (text, want) => {
    expect(paths(text)).toEqual(want);
  });

  it('gives the place of the path and its suffix in the text', () => {
    const [m] = findPaths('err: src/a.ts:3:9!');
    expect(m.start).toBe(5);
    expect(m.end).toBe(17);
    expect('err: src/a.ts:3:9!'.slice(m.start, m.end)).toBe('src/a.ts:3:9');
  });
});
