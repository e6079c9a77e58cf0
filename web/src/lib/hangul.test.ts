import { describe, expect, it } from 'vitest';
import { DEL, HangulComposer, isJamo } from './hangul';

// What a line shows after the bytes: DEL takes back one character.
function line(sent: string[]): string {
  const out: string[] = [];
  for (const s of sent) for (const ch of s) ch === DEL ? out.pop() : out.push(ch);
  return out.join('');
}

describe('Korean composition', () => {
  it('ㅎㅏㄴㄱㅡㄹ sends 한 and then 글, taking back the interim jamo', () => {
    const c = new HangulComposer();
    const sent = [...'ㅎㅏㄴㄱㅡㄹ'].map((j) => c.input(j));
    expect(sent).toEqual(['ㅎ', DEL + '하', DEL + '한', 'ㄱ', DEL + '그', DEL + '글']);
    expect(line(sent)).toBe('한글');
  });

  it.each<[string, string]>([
    ['ㄷㅏㄹㄱ', '닭'],
    ['ㄷㅏㄹㄱㅣ', '달기'], // the second half of a double final moves on
    ['ㅇㅏㄴㅈㅏ', '안자'],
    ['ㄱㅗㅏ', '과'],
    ['ㅇㅡㅣㅅㅏ', '의사'],
    ['ㅏㅏ', 'ㅏㅏ'], // a vowel with nothing pending is done as it is
    ['ㄱㄱ', 'ㄱㄱ'],
    ['ㄳㅏ', 'ㄳㅏ'], // a consonant that cannot start a syllable
    ['ㄱㅏㄸ', '가ㄸ'], // one that cannot end one starts the next
    ['ㄱㅏㄸㅏ', '가따'],
    ['ㅎㅏㄴㅎ', '핞'],
    ['ㅂㅏㅂㅅ', '밥ㅅ'], // ㅂㅅ is not among the double finals
  ])('%s gives %s', (typed, want) => {
    const c = new HangulComposer();
    expect(line([...typed].map((j) => c.input(j)))).toBe(want);
  });

  it('never takes back more than it typed in the composition', () => {
    const c = new HangulComposer();
    const sent = ['abc', c.input('ㅎ'), c.input('ㅏ')];
    c.reset(); // other input, or the terminal lost the focus
    sent.push(c.input('ㄴ'), c.input('ㅏ'));
    expect(line(sent)).toBe('abc하나');
    expect(sent.slice(1).join('').split(DEL).length - 1).toBe(2);
  });

  it.each<[string, boolean]>([
    ['ㄱ', true],
    ['ㅣ', true],
    ['가', false],
    ['a', false],
    ['ㄱㄱ', false],
  ])('%s is a jamo: %s', (s, want) => {
    expect(isJamo(s)).toBe(want);
  });
});
