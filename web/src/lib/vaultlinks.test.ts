import { describe, expect, it } from 'vitest';
import { VaultIndex } from './vaultindex';
import { backlinks, extractLinks, linksToNote, relativePath, resolveLink, rewriteLinks, textLines, wikiTarget } from './vaultlinks';

function vault(files: Record<string, string>): VaultIndex {
  const v = new VaultIndex();
  v.load(Object.entries(files).map(([path, text]) => ({ path, folder: false, mtime: 0, size: text.length, text: path.endsWith('.md') ? text : undefined })), false);
  v.digest();
  return v;
}

describe('links of a text', () => {
  it.each<[string, string, [string, string, string, number, boolean][]]>([
    ['wikilinks with heading, alias and embed', 'a [[Plan#Steps|the steps]] b ![[Pic.png]]', [['Plan', 'Steps', 'the steps', 0, false], ['Pic.png', '', '', 0, true]]],
    ['front matter lines count', '---\ntitle: x\n---\n[[A]]', [['A', '', '', 3, false]]],
    ['nothing in inline code', 'x `[[A]]` [[B]]', [['B', '', '', 0, false]]],
    ['nothing in a fence, closed only by a run as long', '````\n[[A]]\n```\n[[B]]\n````\n[[C]]', [['C', '', '', 5, false]]],
    ['a tilde fence is not closed by backticks', '~~~\n[[A]]\n```\n[[B]]', []],
    ['empty and bracketed are no links', '[[]] [[a[b]]', []],
    ['a Markdown link to a note, %20 decoded', '[x](My%20Note.md#Part 2)', [['My Note.md', 'Part 2', '', 0, false]]],
    ['addresses and other files are not', '[x](app://notes/a.md) [y](a.txt) [z](https://h/a.md)', []],
    ['a pair holding a bracket is passed over whole', '[[A and [[B]] [[C]]', [['C', '', '', 0, false]]],
    ['CR LF lines', '[[A]]\r\n[[B]]\r\n', [['A', '', '', 0, false], ['B', '', '', 1, false]]],
  ])('%s', (_what, text, want) => {
    expect(extractLinks(text).map((l) => [l.target, l.heading, l.alias, l.line, l.embed])).toEqual(want);
  });
  it('lines as links count them', () => {
    expect(textLines('a\r\nb\n')).toEqual(['a', 'b']);
    expect(textLines('')).toEqual([]);
    expect(textLines('a\n\n')).toEqual(['a', '']);
  });
});

describe('resolving a link', () => {
  const v = vault({
    'Plan.md': '',
    'work/Plan.md': '',
    'archive/old/plan.md': '',
    'img/Pic.png': '',
    'Release 1.2.md': '',
    'd/Diary.md': '---\naliases: [daily, Journal]\n---\n',
    'x/Same.md': '',
    'y/Same.md': '',
  });
  it.each<[string, string, string | null]>([
    ['Plan', 'work/today.md', 'work/Plan.md'],
    ['Plan', 'other/x.md', 'Plan.md'],
    ['Plan', 'archive/old/y.md', 'archive/old/plan.md'],
    ['plan', 'other/x.md', 'Plan.md'],
    ['work/Plan', 'archive/old/y.md', 'work/Plan.md'],
    ['../Plan', 'work/today.md', 'Plan.md'],
    ['/work/Plan', 'x.md', 'work/Plan.md'],
    ['WORK/plan', 'x.md', 'work/Plan.md'],
    ['Pic.png', 'x.md', 'img/Pic.png'],
    ['Release 1.2', 'x.md', 'Release 1.2.md'],
    ['Release 1.2.md', 'x.md', 'Release 1.2.md'],
    ['Daily', 'x.md', 'd/Diary.md'],
    ['journal', 'x.md', 'd/Diary.md'],
    ['Missing', 'x.md', null],
    ['', 'Plan.md', 'Plan.md'],
    ['', 'Gone.md', null],
    // equal lengths, neither in the note's folder: byte order
    ['Same', 'z/n.md', 'x/Same.md'],
    ['Same', 'y/n.md', 'y/Same.md'],
  ])('[[%s]] from %s names %j', (target, from, want) => expect(resolveLink(v, target, from)).toBe(want));
});

describe('backlinks', () => {
  it('one row a linking line, by note and line; the note itself left out', () => {
    const v = vault({
      'a.md': '[[Plan]] and [[Plan|again]]\nnone\n  see [[Plan#Steps]]  ',
      'Plan.md': '[[Plan]] self',
      'b/c.md': '[x](../Plan.md)',
      'd.md': '[[Other]]',
    });
    expect(backlinks(v, v.noteList(), 'Plan.md', (p) => v.text(p))).toEqual([
      { path: 'a.md', line: 0, text: '[[Plan]] and [[Plan|again]]' },
      { path: 'a.md', line: 2, text: 'see [[Plan#Steps]]' },
      { path: 'b/c.md', line: 0, text: '[x](../Plan.md)' },
    ]);
  });
  it('a link to a heading of the note itself is never a link to rewrite', () => {
    const v = vault({ 'Plan.md': '[[#Intro]] [[Plan]]' });
    expect(linksToNote(v, 'Plan.md', v.notes.get('Plan.md')!.links, 'Plan.md').map((l) => l.target)).toEqual(['Plan']);
  });
});

describe('a note moves', () => {
  it.each<[string, string, string[], string[], string]>([
    ['unique title', 'work/Goals.md', ['work/Goals.md', 'a.md'], [], 'Goals'],
    ['title taken elsewhere', 'work/Goals.md', ['work/Goals.md', 'old/goals.md'], [], 'work/Goals'],
    ['title of another file', 'work/Goals.md', ['work/Goals.md'], ['Goals'], 'work/Goals'],
  ])('wikilink target, %s', (_w, to, notes, others, want) => expect(wikiTarget(to, notes, others)).toBe(want));
  it.each([
    ['x/y/a.md', 'x/z/b.md', '../z/b.md'],
    ['a.md', 'work/Goals.md', 'work/Goals.md'],
    ['notes/day.md', 'work/Goals.md', '../work/Goals.md'],
  ])('from %s the path to %s is %s', (from, to, want) => expect(relativePath(from, to)).toBe(want));
  it('rewrites wikilinks, embeds and Markdown links on their lines only, keeping headings, aliases and line ends', () => {
    const text = '[[Plan]] [[Plan#Steps|the steps]]\r\n![[Plan]] [[Planning]]\r\n[see](../Plan.md#top) [[Plan]] untouched line\r\n';
    const links = extractLinks(text).filter((l) => (l.target === 'Plan' && l.line < 2) || l.target === '../Plan.md');
    const out = rewriteLinks(text, links, 'Goals', 'notes/day.md', 'work/Goals.md');
    expect(out).toBe('[[Goals]] [[Goals#Steps|the steps]]\r\n![[Goals]] [[Planning]]\r\n[see](../work/Goals.md#top) [[Plan]] untouched line\r\n');
  });
  it('a Markdown link written with %20 follows the note to its new name', () => {
    const text = '[x](My%20Plan.md)';
    expect(rewriteLinks(text, extractLinks(text), 'New Plan', 'a.md', 'New Plan.md')).toBe('[x](New%20Plan.md)');
  });
});
