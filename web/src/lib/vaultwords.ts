// The words of the page's note texts, each with the notes that hold it, so
// that a search term is looked up among the words instead of in every text.
// A term made only of word characters lies, wherever a text holds it, inside
// one word of that text: the notes that hold a word containing the term are
// exactly the notes whose text holds it.

const WORD = /[\p{L}\p{N}_]+/gu;
const WORD_ONLY = /^[\p{L}\p{N}_]+$/u;

export class WordIndex {
  // note numbers by word; a number whose note changed or went is dead
  private readonly byWord = new Map<string, number[]>();
  private readonly numberOf = new Map<string, number>();
  private paths: (string | undefined)[] = [];
  private dead = 0;
  // the words the last lookups found holding a term, kept while no text
  // came: the next keystroke's longer term is looked for among them
  private readonly found = new Map<string, string[]>();

  // A note's lower-cased text, indexed anew.
  set(path: string, lowerText: string): void {
    this.remove(path);
    const n = this.paths.length;
    this.paths.push(path);
    this.numberOf.set(path, n);
    const seen = new Set<string>();
    for (const m of lowerText.matchAll(WORD)) {
      const w = m[0];
      if (seen.has(w)) continue;
      seen.add(w);
      const list = this.byWord.get(w);
      if (list) list.push(n);
      else {
        this.byWord.set(w, [n]);
        this.found.clear();
      }
    }
  }

  remove(path: string): void {
    const n = this.numberOf.get(path);
    if (n === undefined) return;
    this.numberOf.delete(path);
    this.paths[n] = undefined;
    if (++this.dead > 1024 && this.dead > this.numberOf.size) this.compact();
  }

  has(path: string): boolean {
    return this.numberOf.has(path);
  }

  // Whether the index can answer for a term (made of word characters only).
  static answers(term: string): boolean {
    return WORD_ONLY.test(term);
  }

  // The indexed notes whose text holds the lower-cased term (one made of
  // word characters only).
  holding(term: string): Set<string> {
    const out = new Set<string>();
    for (const w of this.wordsHolding(term)) {
      for (const n of this.byWord.get(w) ?? []) {
        const p = this.paths[n];
        if (p !== undefined) out.add(p);
      }
    }
    return out;
  }

  private wordsHolding(term: string): string[] {
    const had = this.found.get(term);
    if (had) return had;
    // the words of a shorter term that this one extends, else all of them
    let from: Iterable<string> = this.byWord.keys();
    let best = 0;
    for (const [t, words] of this.found)
      if (t.length > best && term.includes(t)) {
        from = words;
        best = t.length;
      }
    const words: string[] = [];
    for (const w of from) if (w.includes(term)) words.push(w);
    if (this.found.size > 64) this.found.clear();
    this.found.set(term, words);
    return words;
  }

  // The lists without the numbers of notes that changed or went.
  private compact(): void {
    const renumber = new Map<number, number>();
    const paths: string[] = [];
    for (const [path, n] of this.numberOf) {
      renumber.set(n, paths.length);
      this.numberOf.set(path, paths.length);
      paths.push(path);
    }
    for (const [w, list] of this.byWord) {
      const kept: number[] = [];
      for (const n of list) {
        const m = renumber.get(n);
        if (m !== undefined) kept.push(m);
      }
      if (kept.length) this.byWord.set(w, kept);
      else this.byWord.delete(w);
    }
    this.paths = paths;
    this.dead = 0;
    this.found.clear();
  }
}
