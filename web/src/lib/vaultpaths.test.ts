import { describe, expect, it } from 'vitest';
import {
  ancestors,
  byteOrder,
  fileRoute,
  folderOf,
  hiddenPath,
  isNote,
  missingNoteName,
  normalizeNotePath,
  noteName,
  noteTitle,
  readAddress,
  validNoteName,
  vaultRoute,
} from './vaultpaths';

describe('hidden paths', () => {
  it.each<[string, boolean, boolean]>([
    ['Plan.md', false, false],
    ['work/w1/Plan.md', false, false],
    ['.obsidian/app.json', false, true],
    ['.obsidian/app.json', true, true],
    ['.trash/Plan.md', true, true],
    ['work/.trash/Plan.md', false, true],
    ['work/w1/.briefs', false, true],
    ['work/w1/.briefs', true, false],
    ['work/w1/.briefs/task.md', false, true],
    ['work/w1/.briefs/task.md', true, false],
    // only the briefs folder itself is let through, nothing hidden below it
    ['work/w1/.briefs/.old/task.md', true, true],
    ['work/w1/.briefsx/task.md', true, true],
    ['.hidden.md', false, true],
    ['a.b/c.md', false, false],
    ['.qv/index.json', true, true],
  ])('%j with showBriefs %j is hidden: %j', (path, briefs, want) => expect(hiddenPath(path, briefs)).toBe(want));
});

describe('names', () => {
  it.each([
    ['Plan.md', true, 'Plan', 'Plan'],
    ['work/Plan.MD', true, 'Plan', 'Plan.MD'],
    ['a/b.txt', false, 'b.txt', 'b.txt'],
    ['.md', true, '', ''],
    ['x.markdown', false, 'x.markdown', 'x.markdown'],
  ])('%j: note %j, title %j, shown as %j', (path, note, title, name) => {
    expect(isNote(path)).toBe(note);
    expect(noteTitle(path)).toBe(title);
    expect(noteName(path)).toBe(name);
  });
  it.each([
    ['a/b/c.md', 'a/b', ['a', 'a/b']],
    ['c.md', '', []],
    ['/a//b/c.md', '/a//b', ['a', 'a/b']],
  ])('%j is in %j below %j', (path, folder, above) => {
    expect(folderOf(path)).toBe(folder);
    expect(ancestors(path)).toEqual(above);
  });
  it.each<[string, boolean]>([
    ['  ', false],
    ['Plan', true],
    ['Release 1.2', true],
    ['Über Plan', true],
    ['.hidden', false],
    ['a/b', false],
    ['x:y', false],
    ['[x]', false],
    ['#tag', false],
    ['a^b', false],
    ['a|b', false],
    ['a\\b', false],
    ['a\tb', false],
    ['a\u0085b', false],
  ])('%j is a note name: %j', (name, ok) => expect(validNoteName(name)).toBe(ok));
  it.each<[string, string | null]>([
    ['Missing', 'Missing'],
    ['work/Missing', 'Missing'],
    ['Plan.md', 'Plan'],
    ['Release 1.2', 'Release 1.2'],
    [' spaced ', 'spaced'],
    ['report.pdf', null],
    ['img/Pic.PNG', null],
  ])('a link to nothing named %j makes the note %j', (target, want) => expect(missingNoteName(target)).toBe(want));
  it.each<[string, string | null]>([
    ['a/./b//c', 'a/b/c'],
    ['a/../b', 'b'],
    ['a/..', ''],
    ['../x', null],
    ['a\\b/c', 'a\\b/c'],
  ])('%j normalises to %j', (p, want) => expect(normalizeNotePath(p)).toBe(want));
});

describe('byte order', () => {
  it('sorts as UTF-8 bytes do: characters above U+FFFF after the rest', () => {
    const list = ['b', '\u{1F600}', '\uFF5E', 'a', 'B', '\uE000'];
    expect([...list].sort(byteOrder)).toEqual(['B', 'a', 'b', '\uE000', '\uFF5E', '\u{1F600}']);
    expect(byteOrder('ab', 'a')).toBeGreaterThan(0);
    expect(byteOrder('a', 'a')).toBe(0);
  });
});

describe('addresses', () => {
  it('a file route carries the scope and no token', () => {
    expect(fileRoute('a b/c#d?.md', 'work/w1')).toBe('/api/docs/vault/file/a%20b/c%23d%3F.md?scope=work%2Fw1');
    expect(fileRoute('Plan.md', '')).toBe('/api/docs/vault/file/Plan.md');
    expect(fileRoute('n.md', '', { append: '1' })).toBe('/api/docs/vault/file/n.md?append=1');
  });
  it('a picture or attachment carries the read token as t', () => {
    expect(readAddress('img/p%1.png', 'work', 'abc')).toBe('/api/docs/vault/file/img/p%251.png?scope=work&t=abc');
  });
  it('the other routes carry the scope', () => {
    expect(vaultRoute('', 'work')).toBe('/api/docs/vault?scope=work');
    expect(vaultRoute('/snapshot', '', { text: '1' })).toBe('/api/docs/vault/snapshot?text=1');
  });
});
