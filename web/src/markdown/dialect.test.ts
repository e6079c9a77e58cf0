import { describe, expect, it } from 'vitest';
import {
  calloutHead,
  decodeInner,
  encodeInner,
  HeadingIds,
  isImageTarget,
  parseTarget,
  prepareBody,
  propertyTags,
  resolveTarget,
  sectionOf,
  splitFrontMatter,
  type DocRef,
} from './dialect';

describe('front matter', () => {
  it.each<[string, string, unknown, string]>([
    ['title and a bracket list', '---\ntitle: Plan\ntags: [a, b]\n---\nbody', [{ key: 'title', value: 'Plan' }, { key: 'tags', value: ['a', 'b'] }], 'body'],
    ['a dash list, quotes, "..." closing', "---  \nowner: 'Kim'\ntags:\n  - x\n- \"y\"\n-\n...\ntext", [{ key: 'owner', value: 'Kim' }, { key: 'tags', value: ['x', 'y'] }], 'text'],
    ['keys beginning ":" or "#" are ignored', '---\n#c: 1\n:x: 2\nok: yes\n---\n', [{ key: 'ok', value: 'yes' }], ''],
    ['no closing line: no front matter', '---\ntitle: x\n', [], '---\ntitle: x\n'],
    ['not on the first line', '\n---\na: b\n---\n', [], '\n---\na: b\n---\n'],
  ])('%s', (_w, text, props, body) => {
    const r = splitFrontMatter(text);
    expect(r.properties).toEqual(props);
    expect(r.body).toBe(body);
  });

  it.each<[unknown, string[]]>([
    [[{ key: 'tags', value: ['#a', 'b', ''] }], ['a', 'b']],
    [[{ key: 'tag', value: '#x, y  z' }], ['x', 'y', 'z']],
    [[{ key: 'title', value: 'a' }], []],
  ])('property tags of %j', (props, want) => {
    expect(propertyTags(props as never)).toEqual(want);
  });
});

describe('link targets', () => {
  it.each<[string, unknown]>([
    ['Plan#Steps|the steps', { target: 'Plan', heading: 'Steps', alias: 'the steps' }],
    [' Plan ', { target: 'Plan', heading: '', alias: '' }],
    ['#Only here', { target: '', heading: 'Only here', alias: '' }],
    ['a#b#c|d|e', { target: 'a', heading: 'b#c', alias: 'd|e' }],
  ])('%s', (inner, want) => {
    expect(parseTarget(inner)).toEqual(want);
  });

  it('inner addresses round-trip and a bad encoding is caught', () => {
    const s = "Plan (v2)#Steps|it's 100% done!";
    expect(encodeInner(s)).not.toMatch(/[()'! ]/);
    expect(decodeInner(encodeInner(s))).toBe(s);
    expect(decodeInner('%E0%A4%A')).toBeNull();
  });
});

describe('preparation', () => {
  it.each<[string, string, string, string[]]>([
    ['a link with heading and alias', '[[Plan#Steps|the steps]]', '[the steps](#qv-link=Plan%23Steps%7Cthe%20steps)', []],
    ['a link with a heading', '[[Plan#Steps]]', '[Plan › Steps](#qv-link=Plan%23Steps)', []],
    ['an embed', '![[Plan]]', '[Plan](#qv-embed=Plan)', []],
    ['punctuation in the text is escaped', '[[a*b]]', '[a\\*b](#qv-link=a%2Ab)', []],
    ['a tag', 'see #v2 and #a/b', 'see [\\#v2](#qv-tag=v2) and [\\#a/b](#qv-tag=a%2Fb)', ['v2', 'a/b']],
    ['digits alone are no tag', 'issue #123', 'issue #123', []],
    ['no tag inside a word or a heading mark', 'a#b\n# Head', 'a#b\n# Head', []],
    ['code spans stay', 'x `[[x]] #t` y ``a`[[b]]``', 'x `[[x]] #t` y ``a`[[b]]``', []],
    ['an unmatched backtick does not hide the rest', 'a ` [[b]]', 'a ` [b](#qv-link=b)', []],
    ['fenced code stays', '```\n[[x]] #t\n```\n~~~~\n[[y]]\n~~~\n~~~~\n#z', '```\n[[x]] #t\n```\n~~~~\n[[y]]\n~~~\n~~~~\n[\\#z](#qv-tag=z)', ['z']],
    ['brackets inside are no link', '[[a[b]]', '[[a[b]]', []],
  ])('%s', (_w, body, want, tags) => {
    const r = prepareBody(body);
    expect(r.markdown).toBe(want);
    expect(r.tags).toEqual(tags);
  });
});

describe('finishing helpers', () => {
  it('heading ids keep their prefix and count repeats', () => {
    const ids = new HeadingIds();
    expect(['Notes', 'Notes', 'Ünïcode & more!', '***', 'notes'].map((t) => ids.next(t))).toEqual([
      'doc-h-notes',
      'doc-h-notes-1',
      'doc-h-ünïcode-more',
      'doc-h-h',
      'doc-h-notes-2',
    ]);
  });

  it.each<[string, unknown]>([
    ['[!warning]- Careful', { type: 'warning', style: 'warn', title: 'Careful', fold: '-' }],
    ['[!nonsense]', { type: 'nonsense', style: 'note', title: 'Nonsense', fold: '' }],
    ['[!TIP]+', { type: 'tip', style: 'tip', title: 'Tip', fold: '+' }],
    ['[!bug] <b>x</b>', { type: 'bug', style: 'bad', title: '<b>x</b>', fold: '' }],
    ['[!cite]', { type: 'cite', style: 'quote', title: 'Cite', fold: '' }],
    ['[!done] ok', { type: 'done', style: 'ok', title: 'ok', fold: '' }],
    ['not [!note]', null],
  ])('callout %s', (line, want) => {
    expect(calloutHead(line)).toEqual(want);
  });

  it.each<[string, boolean]>([
    ['a.PNG', true],
    ['b.jpeg', true],
    ['c.avif', true],
    ['notes.md', false],
    ['png', false],
  ])('image target %s', (t, want) => {
    expect(isImageTarget(t)).toBe(want);
  });

  it('a section runs to the next heading of the same or a higher level', () => {
    const body = '# A\na\n## Steps\none\n### deeper\ntwo\n```\n# not a heading\n```\n## Next\nno';
    expect(sectionOf(body, 'steps')).toBe('## Steps\none\n### deeper\ntwo\n```\n# not a heading\n```');
    expect(sectionOf(body, 'missing')).toBe(body);
  });
});

describe('resolving', () => {
  const docs: DocRef[] = [
    { id: '1', title: 'Plan', folder: 'home', createdAt: 5 },
    { id: '2', title: 'plan', folder: 'work', createdAt: 1 },
    { id: '3', title: 'Notes', folder: 'work/deep', file: 'n-2024.md', createdAt: 1 },
    { id: '4', title: 'Other', folder: '', file: 'x.md', createdAt: 1 },
    { id: '5', title: 'Same', folder: 'a', createdAt: 1 },
    { id: '6', title: 'same', folder: 'b/c', createdAt: 9 },
    { id: '7', title: 'twin', folder: 'z', createdAt: 1 },
    { id: '8', title: 'twin', folder: 'y', createdAt: 1 },
  ];
  const from = (folder: string): DocRef => ({ id: 'from', title: 'here', folder });
  it.each<[string, string, string | null]>([
    ['[[Plan]] from work opens work/plan', 'Plan', '2'],
    ['[[Plan]] from home/sub opens home/Plan', 'Plan', '1'],
    ['".md" is dropped', 'plan.MD', '2'],
    ['a path', 'work/deep/notes', '3'],
    ['a path by file name', 'work/deep/n-2024', '3'],
    ['a path relative to the folder', 'deep/Notes', '3'],
    ['by file name when no title matches', 'x', '4'],
    ['the shallower folder', 'same', '5'],
    ['then the larger id', 'twin', '8'],
    ['none', 'nothing', null],
  ])('%s', (what, target, want) => {
    const f = what.includes('home/sub') ? from('home/sub') : from('work');
    expect(resolveTarget(target, f, docs)?.id ?? null).toBe(want);
  });

  it('an empty target is the linking document', () => {
    const f = from('work');
    expect(resolveTarget('', f, docs)).toBe(f);
  });
});
