// Korean letters typed one jamo at a time (some phone keyboards send them so)
// are put together into syllables here. After each jamo the composer answers
// what to send: DEL (0x7F) for each character of its own to take back, then
// the new characters. It only ever takes back what it typed in the current
// composition; any other input, and leaving the terminal, end the composition.

import { isJamo } from './jamo';

export { isJamo };

const INITIALS = 'ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ';
const VOWELS = 'ㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣ';
const FINALS = ' ㄱㄲㄳㄴㄵㄶㄷㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅄㅅㅆㅇㅈㅊㅋㅌㅍㅎ'; // index 0: none

const DOUBLE_FINALS: Record<string, string> = {
  ㄱㅅ: 'ㄳ', ㄴㅈ: 'ㄵ', ㄴㅎ: 'ㄶ', ㄹㄱ: 'ㄺ', ㄹㅁ: 'ㄻ', ㄹㅂ: 'ㄼ', ㄹㅅ: 'ㄽ', ㄹㅌ: 'ㄾ', ㄹㅍ: 'ㄿ', ㄹㅎ: 'ㅀ',
};
const SPLIT_FINALS: Record<string, [string, string]> = Object.fromEntries(
  Object.entries(DOUBLE_FINALS).map(([pair, one]) => [one, [pair[0], pair[1]]]),
);
const COMPOUND_VOWELS: Record<string, string> = { ㅗㅏ: 'ㅘ', ㅗㅐ: 'ㅙ', ㅗㅣ: 'ㅚ', ㅜㅓ: 'ㅝ', ㅜㅔ: 'ㅞ', ㅜㅣ: 'ㅟ', ㅡㅣ: 'ㅢ' };

export const DEL = '\x7f';

const isVowel = (j: string) => VOWELS.includes(j);
const canStart = (j: string) => INITIALS.includes(j);
const canEnd = (j: string) => FINALS.indexOf(j) > 0;

function syllable(initial: string, vowel: string, final: string): string {
  if (!vowel) return initial;
  if (!initial) return vowel;
  const code = 0xac00 + (INITIALS.indexOf(initial) * 21 + VOWELS.indexOf(vowel)) * 28 + Math.max(0, FINALS.indexOf(final || ' '));
  return String.fromCharCode(code);
}

export class HangulComposer {
  private done = '';
  private initial = '';
  private vowel = '';
  private final = '';
  private shown = '';

  private pending(): string {
    return syllable(this.initial, this.vowel, this.final);
  }

  private finish(): void {
    this.done += this.pending();
    this.initial = this.vowel = this.final = '';
  }

  private start(consonant: string): void {
    if (canStart(consonant)) this.initial = consonant;
    else this.done += consonant;
  }

  private take(j: string): void {
    if (isVowel(j)) {
      if (this.final) {
        // the final (or its second half) starts the next syllable
        const split = SPLIT_FINALS[this.final];
        const moved = split ? split[1] : this.final;
        this.final = split ? split[0] : '';
        this.finish();
        this.initial = moved;
        this.vowel = j;
      } else if (this.vowel) {
        const compound = COMPOUND_VOWELS[this.vowel + j];
        if (compound && this.initial) this.vowel = compound;
        else {
          this.finish();
          this.done += j;
        }
      } else if (this.initial) this.vowel = j;
      else this.done += j;
      return;
    }
    if (!this.initial && !this.vowel) return this.start(j);
    if (!this.vowel) {
      this.finish();
      return this.start(j);
    }
    if (!this.final) {
      if (canEnd(j)) this.final = j;
      else {
        this.finish();
        this.start(j);
      }
      return;
    }
    const double = DOUBLE_FINALS[this.final + j];
    if (double) this.final = double;
    else {
      this.finish();
      this.start(j);
    }
  }

  // One jamo typed: what to send.
  input(jamo: string): string {
    this.take(jamo);
    const now = this.done + this.pending();
    let same = 0;
    while (same < now.length && same < this.shown.length && now[same] === this.shown[same]) same++;
    const out = DEL.repeat(this.shown.length - same) + now.slice(same);
    // what is done never changes again: keep only the pending part as shown
    this.shown = now.slice(this.done.length);
    this.done = '';
    return out;
  }

  reset(): void {
    this.done = this.initial = this.vowel = this.final = this.shown = '';
  }
}
