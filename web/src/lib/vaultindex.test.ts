import { describe, expect, it } from 'vitest';
import { noteFacts, VaultIndex, type Entry } from './vaultindex';

const file = (path: string, text?: string, mtime = 1000): Entry => ({ path, folder: false, mtime, size: text?.length ?? 0, text });
const dir = (path: string): Entry => ({ path, folder: true, mtime: 0, size: 0 });

describe('what a note says of itself', () => {
  it.each<[string, string, string[], string[]]>([
    ['front matter tags first, leading # dropped, case kept', '---\ntags: [#Work, work, "##"]\n---\ntext #work #Other', ['Work', 'work', 'Other'], []],
    ['a tag list in lines', '---\ntags:\n  - one\n  - two\n---\n', ['one', 'two'], []],
    ['aliases of both keys add up', '---\nalias: A\naliases: [B, C]\n---\n', [], ['A', 'B', 'C']],
    ['no tags in code', '```\n#not\n```\n`#code` #yes ~~~x', ['yes'], []],
    ['digits alone and mid-word # are no tags', '#123 a#b #1st #a/b-c_d #über', ['1st', 'a/b-c_d', 'über'], []],
    ['tags in headings and callouts', '# Title #h\n> [!note] x\n> body #c', ['h', 'c'], []],
  ])('%s', (_w, text, tags, aliases) => {
    const f = noteFacts(text);
    expect(f.tags).toEqual(tags);
    expect(f.aliases).toEqual(aliases);
  });
});

describe('the index', () => {
  it('leaves hidden paths out, lets briefs in when asked, sorts by bytes', () => {
    const entries = [
      dir('w'),
      dir('w/.briefs'),
      file('w/.briefs/task.md', '# task'),
      file('w/b.md', 'b'),
      file('a.md', 'a'),
      file('.obsidian/app.json'),
      file('.trash/old.md', 'x'),
      file('pic.png'),
      dir('.trash'),
    ];
    const v = new VaultIndex();
    v.load(entries, false);
    expect(v.notePaths()).toEqual(['a.md', 'w/b.md']);
    expect(v.others).toEqual(['pic.png']);
    expect(v.folders).toEqual(['w']);
    v.load(entries, true);
    expect(v.notePaths()).toEqual(['a.md', 'w/.briefs/task.md', 'w/b.md']);
    expect(v.folders).toEqual(['w', 'w/.briefs']);
  });
  it('follows creates, changes and deletes, and a note text read later', () => {
    const v = new VaultIndex();
    v.load([file('a.md', '[[b]]'), file('big.md')], false);
    expect(v.unread()).toEqual(['big.md']);
    // the snapshot's texts are worked out after the first paint
    expect(v.notes.get('a.md')!.links).toEqual([]);
    expect(v.digested).toBe(false);
    expect(v.digest()).toBe(true);
    expect(v.notes.get('a.md')!.links.map((l) => l.target)).toEqual(['b']);
    const r0 = v.revision;
    const l0 = v.layout;
    expect(v.upsert(file('big.md', undefined, 2000))).toBe(true);
    expect(v.layout).toBe(l0);
    expect(v.upsert(file('c.md'))).toBe(true);
    expect(v.layout).toBe(l0 + 1);
    expect(v.upsert(file('.trash/c.md'))).toBe(false);
    expect(v.revision).toBeGreaterThan(r0);
    v.setText('big.md', '#huge [[a]]');
    expect(v.notes.get('big.md')!.tags).toEqual(['huge']);
    expect(v.notes.get('big.md')!.read).toBe(true);
    expect(v.byName('a.md')).toEqual(['a.md']);
    expect(v.remove('a.md')).toBe(true);
    expect(v.byName('a.md')).toEqual([]);
    expect(v.remove('a.md')).toBe(false);
    expect(v.notePaths()).toEqual(['big.md', 'c.md']);
    expect(v.lowerText('big.md')).toBe('#huge [[a]]');
    // a text whose tags and links are worked out later
    v.setText('c.md', 'Later #then', true);
    expect(v.notes.get('c.md')!.tags).toEqual([]);
    expect(v.digested).toBe(false);
    expect(v.facts('c.md')!.tags).toEqual(['then']);
    expect(v.digested).toBe(true);
  });
  it('remembers what a link names only while the paths and aliases stay', () => {
    const v = new VaultIndex();
    v.load([file('Plan.md', 'x'), file('d/Other.md', '---\nalias: Daily\n---\n')], false);
    v.digest();
    expect(v.resolve('Plan', 'w/today.md')).toBe('Plan.md');
    v.upsert(file('w/Plan.md', ''));
    expect(v.resolve('Plan', 'w/today.md')).toBe('w/Plan.md');
    expect(v.resolve('Daily', 'x.md')).toBe('d/Other.md');
    const r = v.revision;
    v.setText('d/Other.md', '---\nalias: Daily\n---\n');
    expect(v.revision).toBe(r); // the same tags, aliases and links
    v.setText('d/Other.md', 'no alias now');
    expect(v.revision).toBeGreaterThan(r);
    expect(v.resolve('Daily', 'x.md')).toBeNull();
  });

  it('files a nested tag under each of its prefixes', () => {
    const v = new VaultIndex();
    v.load([file('n.md', '#a/b #A'), file('m.md', '#a')], false);
    expect(v.tagIndex()).toEqual([['A', ['n.md']], ['a', ['m.md', 'n.md']], ['a/b', ['n.md']]]);
  });
});
