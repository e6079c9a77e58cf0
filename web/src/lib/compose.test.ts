import { describe, expect, it } from 'vitest';
import { appendText, canSend, clip, draftKey, fieldRows, insertText, outgoing, pastedName, pickDocs, sizeText, utf8Text } from './compose';
import { failure, refusal, sizeWords } from './uploadtext';

describe('draft', () => {
  it('is kept per session and window', () => {
    expect(draftKey('work', 2)).toBe('quorvel.draft:work:2');
    expect(draftKey('work', 2)).not.toBe(draftKey('work', 3));
  });
  it.each([
    ['', ''],
    ['   \n\n', ''],
    ['one', '1 line · 3 characters'],
    ['a\nb  \n\n', '2 lines · 7 characters'],
    ['한글 😀', '1 line · 4 characters'],
  ])('size of %j', (text, want) => expect(sizeText(text)).toBe(want));
  it.each([
    ['a', false, 10],
    ['a\n'.repeat(30), false, 24],
    ['a\nb\nc\nd\ne\nf', true, 6],
    ['a', true, 4],
    ['a\n'.repeat(30), true, 12],
  ])('field rows for %j (touch %s)', (text, touch, want) => expect(fieldRows(text, touch)).toBe(want));
});

describe('inserting', () => {
  it('a 100,000-character document into an empty draft keeps 65,536 and says so', () => {
    const r = insertText('', 0, 0, 'x'.repeat(100000));
    expect(r.text.length).toBe(65536);
    expect(r.cut).toBe(true);
    expect(r.caret).toBe(65536);
  });
  it('goes at the cursor, over the selection', () => {
    expect(insertText('hello world', 6, 11, 'there')).toEqual({ text: 'hello there', caret: 11, cut: false });
  });
  it('never splits a surrogate pair', () => {
    const r = insertText('a'.repeat(65535), 65535, 65535, '😀');
    expect(r.text.length).toBe(65535);
    expect(r.cut).toBe(true);
    expect(clip('ab😀', 3)).toBe('ab');
  });
  it.each([
    ['', 'n1', 'n1'],
    ['draft', 'n1', 'draft\nn1'],
    ['draft\n', 'n1', 'draft\nn1'],
  ])('notes after %j', (draft, text, want) => expect(appendText(draft, text).text).toBe(want));
});

describe('sending', () => {
  it.each([
    ['  fix it \n', [], 'fix it'],
    ['look at these', ['/up/a.png', '/up/b.pdf'], 'look at these\n/up/a.png\n/up/b.pdf'],
    ['', ['/up/a.png'], '/up/a.png'],
  ])('%j with %j', (text, paths, want) => expect(outgoing(text, paths)).toBe(want));
  it.each([
    ['send', 'x', 0, false, true],
    ['send', '  ', 0, false, false],
    ['type', '  ', 0, false, true],
    ['type', '', 0, false, false],
    ['send', '', 1, false, true],
    ['send', 'x', 1, true, false],
  ] as const)('%s %j files %i uploading %s', (mode, text, files, up, want) => expect(canSend(mode, text, files, up)).toBe(want));
  it.each([
    ['image/png', 'pasted-090507.png'],
    ['image/jpeg', 'pasted-090507.jpg'],
    ['image/webp', 'pasted-090507.webp'],
    ['image/heic', 'pasted-090507.heic'],
  ])('a pasted %s', (type, want) => expect(pastedName(new Date(2026, 0, 2, 9, 5, 7), type)).toBe(want));
});

describe('documents and files', () => {
  const docs = [
    { id: 'a', title: 'Plan', session: 'work', createdAt: '2026-01-01T00:00:00Z' },
    { id: 'b', title: 'Notes', session: 'ops', createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-03-01T00:00:00Z' },
    { id: 'c', title: 'Release', session: 'work', createdAt: '2026-02-01T00:00:00Z' },
  ];
  it.each([
    ['', ['b', 'c', 'a']],
    ['work', ['c', 'a']],
    ['NOTES', ['b']],
    ['zzz', []],
  ])('filter %j', (q, want) => expect(pickDocs(docs, q).map((d) => d.id)).toEqual(want));
  it.each([
    [[0x68, 0x69], 'hi'],
    [[0xef, 0xbb, 0xbf, 0x41], 'A'],
    [[0xff, 0xfe, 0x41], null],
  ])('bytes %j', (bytes, want) => expect(utf8Text(Uint8Array.from(bytes))).toBe(want));
});

describe('uploads', () => {
  const offer = { max: 25 * 1024 * 1024, maxVideo: 200 * 1024 * 1024 };
  it.each([
    [{ name: 'a.png', type: 'image/png', size: 1000 }, offer, null],
    [{ name: 'a.png', type: 'image/png', size: 26 * 1024 * 1024 }, offer, 'larger than 25 MB, the most the machine takes (a video may be 200 MB)'],
    [{ name: 'a.mov', type: '', size: 300 * 1024 * 1024 }, offer, 'larger than 200 MB, the most the machine takes for a video'],
    [{ name: 'a.mp4', type: 'video/mp4', size: 10 }, { max: 1024 * 1024 }, "this machine's qv takes no videos yet (qv upgrade there)"],
  ])('refusal of %j', (file, o, want) => expect(refusal(file, o)).toBe(want));
  it.each([
    [507, { free: 1536 * 1024 }, false, "the machine's disk is nearly full (1.5 MB free); nothing was kept"],
    [507, {}, false, "the machine's disk is nearly full; nothing was kept"],
    [413, null, false, 'too large for the tunnel to the machine (a Cloudflare quick tunnel takes up to 100 MB)'],
    [413, { max: 25 * 1024 * 1024 }, false, 'larger than 25 MB, the most the machine takes (a video may be 200 MB)'],
    [415, null, false, 'not a type qv keeps (PNG, JPEG, GIF, WebP, HEIC, PDF, text, or MP4, MOV, WebM video)'],
    [500, { error: 'disk error' }, false, 'disk error'],
    [502, null, false, 'HTTP 502'],
  ])('failure %i %j', (status, data, video, want) => expect(failure(status, data, video, offer)).toBe(want));
  it.each([
    [512 * 1024, '512 KB'],
    [1024 * 1024, '1 MB'],
    [1.25 * 1024 * 1024, '1.3 MB'],
  ])('%i bytes read %s', (n, want) => expect(sizeWords(n)).toBe(want));
});
