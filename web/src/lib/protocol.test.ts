import { describe, expect, it } from 'vitest';
import {
  applyPreferences,
  authMessage,
  decodeServer,
  encodeInput,
  encodePause,
  encodeResize,
  encodeResume,
  tokenFrom,
} from './protocol';

const text = (b: Uint8Array) => new TextDecoder().decode(b);
const bytes = (s: string) => new TextEncoder().encode(s);

describe('page to share messages', () => {
  it.each([
    ['input ascii', encodeInput('ls\r'), '0ls\r'],
    ['input utf-8', encodeInput('한글'), '0한글'],
    ['resize', encodeResize(120, 40), '1{"columns":120,"rows":40}'],
    ['pause', encodePause(), '2'],
    ['resume', encodeResume(), '3'],
  ])('%s', (_name, got, want) => {
    expect(got).toBeInstanceOf(Uint8Array);
    expect(text(got)).toBe(want);
  });

  it('keeps raw input bytes as they are', () => {
    const got = encodeInput(new Uint8Array([0x1b, 0x00, 0xff]));
    expect(Array.from(got)).toEqual([0x30, 0x1b, 0x00, 0xff]);
  });

  it('sends the token and the size first, as JSON text', () => {
    expect(JSON.parse(authMessage('t0k', 80, 24))).toEqual({ AuthToken: 't0k', columns: 80, rows: 24 });
  });

  it.each([
    [{ token: 'abc' }, 'abc'],
    [{ token: 5 }, ''],
    [{}, ''],
    [null, ''],
    ['abc', ''],
  ])('token of %j is %j', (body, want) => {
    expect(tokenFrom(body)).toBe(want);
  });
});

describe('share to page messages', () => {
  it('ignores empty messages', () => {
    expect(decodeServer(new Uint8Array())).toBeNull();
    expect(decodeServer(new ArrayBuffer(0))).toBeNull();
  });

  it('gives output bytes without the kind byte', () => {
    const m = decodeServer(new Uint8Array([0x30, 0x1b, 0x5b, 0xff]).buffer);
    expect(m).toEqual({ kind: 'output', data: new Uint8Array([0x1b, 0x5b, 0xff]) });
  });

  it('decodes a title as UTF-8', () => {
    expect(decodeServer(bytes('1vim — 문서'))).toEqual({ kind: 'title', title: 'vim — 문서' });
  });

  it.each([
    ['object', '2{"fontSize":14,"cursorBlink":false}', { fontSize: 14, cursorBlink: false }],
    ['not JSON', '2{bad', {}],
    ['an array', '2[1,2]', {}],
    ['empty', '2', {}],
  ])('decodes preferences that are %s', (_n, msg, want) => {
    expect(decodeServer(bytes(msg))).toEqual({ kind: 'preferences', preferences: want });
  });

  it('passes unknown kinds as other', () => {
    expect(decodeServer(bytes('9x'))).toEqual({ kind: 'other', code: 0x39 });
  });

  it('takes a text message like a binary one', () => {
    expect(decodeServer('0hi')).toEqual({ kind: 'output', data: bytes('hi') });
  });

  it('applies preferences key by key, skipping refused keys', () => {
    const applied: Record<string, unknown> = {};
    const skipped = applyPreferences({ a: 1, bad: 2, c: 3 }, (k, v) => {
      if (k === 'bad') throw new Error('refused');
      applied[k] = v;
    });
    expect(applied).toEqual({ a: 1, c: 3 });
    expect(skipped).toEqual(['bad']);
  });
});
