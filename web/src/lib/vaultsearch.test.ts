import { describe, expect, it } from 'vitest';
import { VaultIndex } from './vaultindex';
import { fuzzyMatch, queryTerms, searchNotes, switcherItems, type SwitcherEntry } from './vaultsearch';

function vault(files: Record<string, string>): VaultIndex {
  const v = new VaultIndex();
  v.load(Object.entries(files).map(([path, text]) => ({ path, folder: false, mtime: 0, size: text.length, text })), false);
  v.digest();
  return v;
}
// with the index's words, as the page searches, and by reading every text
const search = (v: VaultIndex, q: string) => searchNotes(v.noteList(), q, (p) => v.lowerText(p), (p) => v.text(p), v.words).map((h) => [h.path, h.line, h.snippet]);
const scan = (v: VaultIndex, q: string) => searchNotes(v.noteList(), q, (p) => v.lowerText(p), (p) => v.text(p)).map((h) => [h.path, h.line, h.snippet]);

describe('search terms', () => {
  it.each<[string, string[], string[]]>([
    ['Budget  #Proj tag:x path:daily/ a:b', ['plain:budget', 'tag:proj', 'tag:x', 'path:daily/', 'plain:a:b'], ['budget']],
    ['tag: path: #', ['tag:', 'path:', 'tag:'], []],
    ['tag path', ['plain:tag', 'plain:path'], ['tag', 'path']],
    ['   ', [], []],
  ])('%j', (q, terms, text) => {
    const t = queryTerms(q);
    expect(t.terms.map((x) => `${x.kind}:${x.value}`)).toEqual(terms);
    expect(t.text).toEqual(text);
  });
});

describe('searching notes', () => {
  const v = vault({
    'daily/one.md': 'Plan the budget\nnothing here\n  BUDGET again  \n',
    'proj/alpha.md': '#proj/alpha\nthe budget line',
    'project.md': '#project budget',
    'tagged.md': '---\ntags: [PROJ]\n---\nno words',
    'budget notes.md': '#proj nothing',
    'long.md': ' '.repeat(4) + 'x'.repeat(300) + ' done plan',
  });
  it.each<[string, [string, number, string][]]>([
    ['', []],
    ['   ', []],
    ['budget', [
      ['daily/one.md', 0, 'Plan the budget'],
      ['daily/one.md', 2, 'BUDGET again'],
      ['proj/alpha.md', 1, 'the budget line'],
      ['project.md', 0, '#project budget'],
      ['budget notes.md', 0, ''],
    ]],
    ['#proj', [['budget notes.md', 0, ''], ['proj/alpha.md', 0, ''], ['tagged.md', 0, '']]],
    ['tag:proj budget', [['proj/alpha.md', 1, 'the budget line'], ['budget notes.md', 0, '']]],
    ['path:daily/', [['daily/one.md', 0, '']]],
    ['plan nothing', [['daily/one.md', 0, 'Plan the budget'], ['daily/one.md', 1, 'nothing here']]],
    ['a:b', []],
    ['done', [['long.md', 0, 'x'.repeat(160)]]],
  ])('%j', (q, want) => {
    expect(search(v, q)).toEqual(want);
    expect(scan(v, q)).toEqual(want);
  });
  it('same hits whatever the case', () => expect(search(v, 'Budget')).toEqual(search(v, 'budget')));
});

describe('ranking and the word index', () => {
  // a note that holds the phrase, one that holds its words apart, one that
  // holds one word and is named by the other, one that only names them
  const v = vault({
    'a.md': 'the plan is set\nthe budget stays',
    'b.md': 'we spoke of the budget plan today',
    'budget plan.md': 'nothing of it',
    'c plan.md': 'a budget, and more',
    'z.md': 'x-ray and [[link]] here',
  });
  it.each<[string, string[]]>([
    ['budget plan', ['b.md', 'a.md', 'c plan.md', 'budget plan.md']],
    ['plan', ['a.md', 'b.md', 'budget plan.md', 'c plan.md']],
    ['udge', ['a.md', 'b.md', 'c plan.md', 'budget plan.md']],
    ['x-ray', ['z.md']],
    ['[[link', ['z.md']],
    ['ray', ['z.md']],
    ['nothing', ['budget plan.md']],
  ])('%j', (q, notes) => {
    const order = (hits: unknown[][]) => [...new Set(hits.map((h) => h[0]))];
    expect(order(search(v, q))).toEqual(notes);
    expect(search(v, q)).toEqual(scan(v, q));
  });
  it('follows a text that changes, comes or goes', () => {
    const w = vault({ 'a.md': 'first words', 'b.md': 'other words' });
    expect(search(w, 'first').map((h) => h[0])).toEqual(['a.md']);
    w.setText('a.md', 'second thoughts');
    expect(search(w, 'first')).toEqual([]);
    expect(search(w, 'second').map((h) => h[0])).toEqual(['a.md']);
    w.remove('b.md');
    expect(search(w, 'other')).toEqual([]);
    // a text not worked out yet is read as it is
    w.setText('a.md', 'third time', true);
    expect(search(w, 'third').map((h) => h[0])).toEqual(['a.md']);
    expect(search(w, 'second')).toEqual([]);
  });
  it('reads no line past the limit, and still names every note', () => {
    const many: Record<string, string> = {};
    for (let i = 0; i < 50; i++) many[`n${String(i).padStart(2, '0')}.md`] = 'budget\nbudget again\n';
    const hits = searchNotes(vault(many).noteList(), 'budget', () => 'budget', (p) => many[p], undefined, 10);
    expect(new Set(hits.map((h) => h.path)).size).toBe(50);
    expect(hits.filter((h) => h.snippet).length).toBe(10);
  });
});

describe('quick open', () => {
  it.each<[string, string, number | null]>([
    ['Plan', 'pl', 0],
    ['Apple', 'pl', 2],
    ['Plan', 'pln', 101],
    ['Plan', 'xyz', null],
    ['Über Plan', 'plan', 6],
    ['anything', '', 0],
  ])('%j against %j scores %j', (text, q, want) => expect(fuzzyMatch(text, q)).toBe(want));
  const e = (path: string, title: string, mtime: number): SwitcherEntry => ({ path, title, folder: '', mtime });
  it('ranks a title match before a path match, then the shorter path; the newest for no query', () => {
    const list = [e('a/Apple.md', 'Apple', 4000), e('Plan.md', 'Plan', 1000), e('zz/plans/x.md', 'x', 2000), e('b/Plan.md', 'Plan', 3000)];
    expect(switcherItems(list, 'pl').map((x) => x.path)).toEqual(['Plan.md', 'b/Plan.md', 'a/Apple.md', 'zz/plans/x.md']);
    expect(switcherItems(list, '  ').map((x) => x.path)).toEqual(['a/Apple.md', 'b/Plan.md', 'zz/plans/x.md', 'Plan.md']);
    expect(switcherItems(list, 'nothing at all')).toEqual([]);
    const many = Array.from({ length: 20 }, (_, i) => e(`n${i}.md`, `n${i}`, i));
    expect(switcherItems(many, '')).toHaveLength(14);
  });
  it('notes of one second keep their path order', () => {
    const list = [e('a.md', 'a', 5100), e('b.md', 'b', 5900), e('c.md', 'c', 6000)];
    expect(switcherItems(list, '').map((x) => x.path)).toEqual(['c.md', 'a.md', 'b.md']);
  });
});
