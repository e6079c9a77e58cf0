import { describe, expect, it } from 'vitest';
import {
  cleanFolder,
  docTime,
  fileRefusal,
  filterDocs,
  keepable,
  newest,
  previewOf,
  readList,
  resultCount,
  saveStateText,
  searchDocs,
  sentOpen,
  splitBlocks,
  textRefusal,
  treeRows,
  uploadRefusal,
  type DocMeta,
} from './docs';

const MiB = 1024 * 1024;

describe('folder names', () => {
  it.each([
    ['plans', 'plans'],
    [' plans / 2026 ', 'plans/2026'],
    ['a\\b\\c', 'a/b/c'],
    ['//a///b//', 'a/b'],
    ['', ''],
    ['한글/폴더', '한글/폴더'],
  ])('%j is %j', (input, want) => expect(cleanFolder(input)).toEqual({ ok: true, path: want }));
  it.each([
    ['a/../b'],
    ['./a'],
    ['x'.repeat(65)],
    ['a\tb'],
    ['a\u0085b'],
    [Array.from({ length: 9 }, (_, i) => `p${i}`).join('/')],
    [Array.from({ length: 5 }, () => 'y'.repeat(60)).join('/')],
  ])('%j is refused', (input) => expect(cleanFolder(input)).toEqual({ ok: false, error: 'not a folder name' }));
  it('takes 64 characters and 8 parts', () => {
    expect(cleanFolder('é'.repeat(64)).ok).toBe(true);
    expect(cleanFolder(Array.from({ length: 8 }, (_, i) => `p${i}`).join('/')).ok).toBe(true);
  });
});

describe('checks before a save', () => {
  it.each([
    ['empty', '', 'empty'],
    ['a NUL', 'a\u0000b', 'not text'],
    ['1 MiB of ASCII goes', 'a'.repeat(MiB), null],
    ['one byte more does not', 'a'.repeat(MiB + 1), 'larger than 1 MB'],
    // 400,000 characters of Hangul are 1.2 MB in UTF-8: the limit is bytes
    ['UTF-8 bytes count, not characters', '한'.repeat(400000), 'larger than 1 MB'],
  ])('%s', (_n, text, want) => expect(textRefusal(text)).toBe(want));
  it.each([
    [{ kind: 'conflict' as const, theirs: { id: 'a', title: 't', version: 7 } }, 'Saved on the computer after you began (version 7).'],
    [{ kind: 'failed' as const, reason: 'boom' }, 'Not saved: boom'],
    [{ kind: 'saving' as const }, 'saving…'],
  ])('state %o', (s, want) => expect(saveStateText(s)).toBe(want));
});

describe('the list and the tree', () => {
  const docs: DocMeta[] = [
    { id: '1', title: 'Plan', folder: 'work/2026', createdAt: 100 },
    { id: '2', title: 'Notes', createdAt: 300 },
    { id: '3', title: 'Ideas', folder: 'work', createdAt: 200, updatedAt: 400 },
  ];
  it('reads an answer without folders as a machine without folders', () => {
    expect(readList({ docs: [{ id: 'a', title: 't' }, { id: 5 }] })).toEqual({ docs: [{ id: 'a', title: 't' }], folders: null });
    expect(readList({ docs: [], folders: ['x', 3] }).folders).toEqual(['x']);
  });
  it('lists folders before documents, shut folders hiding theirs', () => {
    const rows = (open: string[]) => treeRows(docs, ['empty'], new Set(open), false).map((r) => `${'  '.repeat(r.depth)}${r.kind === 'folder' ? r.name + '/' : r.name}`);
    expect(rows([])).toEqual(['empty/', 'work/', 'Notes']);
    expect(rows(['work', 'work/2026'])).toEqual(['empty/', 'work/', '  2026/', '    Plan', '  Ideas', 'Notes']);
  });
  it('filters by folder and title', () => {
    expect(filterDocs(docs, 'work/2').map((d) => d.id)).toEqual(['1']);
    expect(filterDocs(docs, 'NOTES').map((d) => d.id)).toEqual(['2']);
    expect(filterDocs(docs, 'nothing')).toEqual([]);
  });
  it('gives the newest first', () => expect(newest(docs, 2).map((d) => d.id)).toEqual(['3', '2']));
  it('writes times of today and of other days', () => {
    const now = new Date(2026, 4, 6, 15, 0);
    expect(docTime(new Date(2026, 4, 6, 9, 5).getTime(), now)).toBe('09:05');
    expect(docTime(new Date(2026, 0, 2, 23, 59).getTime() / 1000, now)).toBe('01-02 23:59');
  });
});

describe('search', () => {
  const docs = [
    { meta: { id: '1', title: 'Release plan' }, text: '# Plan\nShip the #release on Friday\n' },
    { meta: { id: '2', title: 'Notes' }, text: '---\ntags: [release, web]\n---\nnothing here' },
    { meta: { id: '3', title: 'Other' }, text: 'the #released build\nFRIDAY night' },
  ];
  it.each([
    ['friday', ['1', '3']],
    ['release', ['1', '2', '3']],
    ['#release', ['1', '2']],
    ['plan', ['1']],
    ['zzz', []],
  ])('%s finds %j', (q, ids) => expect(searchDocs(q, docs).map((h) => h.doc.id)).toEqual(ids));
  it('keeps the matching line, at most 160 characters', () => {
    expect(searchDocs('friday', docs)[0].line).toBe('Ship the #release on Friday');
    expect(searchDocs('x', [{ meta: { id: '9', title: 't' }, text: 'x'.repeat(300) }])[0].line.length).toBe(160);
  });
  it.each([
    [0, 'none'],
    [1, '1 document'],
    [3, '3 documents'],
  ])('%i reads %s', (n, want) => expect(resultCount(n)).toBe(want));
});

describe("a pane's file", () => {
  it.each([
    [403, { reason: 'secret' }, 'May hold a secret: not opened.'],
    [403, { error: 'outside the pane\'s folder' }, "Outside this pane's folder. `qv doc <path>` keeps it as a document."],
    [404, {}, 'No such file in /work/app.'],
    [413, {}, 'Larger than 1 MB: not opened.'],
    [500, {}, 'Not opened (500).'],
  ])('%i %o', (status, data, want) => expect(fileRefusal(status, data, '/work/app')).toBe(want));
  it.each([
    ['a PNG shows', { kind: 'image', mime: 'image/png', data: 'AA' }, 'image'],
    ['an SVG shows only as a picture', { kind: 'image', mime: 'image/svg+xml', data: 'AA' }, 'image'],
    ['another image type does not', { kind: 'image', mime: 'image/x-weird', data: 'AA' }, 'none'],
    ['Markdown renders', { kind: 'text', name: 'README.md', content: '# hi' }, 'markdown'],
    ['HTML is text', { kind: 'text', name: 'page.html', content: '<script>' }, 'text'],
    ['a binary', { kind: 'binary', name: 'a.out' }, 'none'],
  ])('%s', (_n, f, want) => expect(previewOf(f).kind).toBe(want));
  it.each([
    [{ kind: 'text', name: 'a.md' }, true],
    [{ kind: 'text', name: 'a.txt' }, true],
    [{ kind: 'text', name: 'a.md', truncated: true }, false],
    [{ kind: 'text', name: 'a.go' }, false],
  ])('keepable %o', (f, want) => expect(keepable(f)).toBe(want));
});

describe('sent copies and uploads', () => {
  it.each([
    ['the unchanged document', { sha256: 'aa', copy: true }, { id: 'd', title: 't', sha256: 'aa' }, 'doc'],
    ['a changed document with a copy', { sha256: 'aa', copy: true }, { id: 'd', title: 't', sha256: 'bb' }, 'copy'],
    ['a gone document with a copy', { sha256: 'aa', copy: true }, null, 'copy'],
    ['a gone document without one', { sha256: 'aa' }, null, 'none'],
  ])('%s', (_n, sent, current, want) => expect(sentOpen(sent, current).kind).toBe(want));
  it('says which copy it is', () => {
    expect(sentOpen({ sha256: 'a', copy: true }, { id: 'd', title: 't', sha256: 'b' })).toEqual({ kind: 'copy', note: 'The copy qv kept: the document changed since it was sent. Read only.' });
  });
  it.each([
    [{ name: 'a.md', type: '', size: 10 }, null],
    [{ name: 'notes', type: 'text/plain', size: 10 }, null],
    [{ name: 'a.pdf', type: 'application/pdf', size: 10 }, 'a.pdf: not a .md or .txt file'],
    [{ name: 'big.txt', type: 'text/plain', size: MiB + 1 }, 'big.txt: larger than 1 MB'],
  ])('upload %o', (f, want) => expect(uploadRefusal(f)).toBe(want));
  it('splits Markdown into blocks, a fence kept whole', () => {
    expect(splitBlocks('# A\n\npara one\nstill\n\n```\ncode\n\nmore\n```\n\n\nend')).toEqual(['# A', 'para one\nstill', '```\ncode\n\nmore\n```', 'end']);
  });
});
