import { describe, expect, it } from 'vitest';
import { keysText, promptKeys } from './keystext';

describe('keysText', () => {
  it.each([
    ['plain text stays', 'hello world', 'hello world'],
    ['tab and line ends stay', 'a\tb\nc\r\nd', 'a\tb\nc\r\nd'],
    ['ESC is dropped, so no sequence starts', 'x\x1b[31my', 'x[31my'],
    ['Ctrl-C and NUL are dropped', 'a\x03b\x00c', 'abc'],
    ['a bracketed-paste end loses its ESC', 'doc\x1b[201~rm -rf', 'doc[201~rm -rf'],
    ['vertical tab, form feed and backspace go', 'a\x0b\x0c\x08b', 'ab'],
    ['DEL goes', 'a\x7fb', 'ab'],
    ['C1 controls go (CSI, NEL, ST)', 'a\u009b31m\u0085b\u009c', 'a31mb'],
    ['letters past C1 stay', 'é ü — 한글 😀 \u00a0', 'é ü — 한글 😀 \u00a0'],
  ])('%s', (_name, input, want) => {
    expect(keysText(input)).toBe(want);
  });
});

describe('promptKeys', () => {
  it.each([
    ['one line', 'fix it', 'fix it'],
    ['two lines join with ESC CR', 'line one\nline two', 'line one\x1b\rline two'],
    ['CR LF reads as LF', 'a\r\nb', 'a\x1b\rb'],
    ['trailing empty lines are dropped', 'a\n\n\n', 'a'],
    ['empty lines inside stay', 'a\n\nb', 'a\x1b\r\x1b\rb'],
    ['controls are dropped from the lines', 'a\x1b\x03\nb\x7f', 'a\x1b\rb'],
    ['nothing gives nothing', '\n\n', ''],
  ])('%s', (_name, input, want) => {
    expect(promptKeys(input)).toBe(want);
  });
});
