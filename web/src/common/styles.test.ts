import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

// The desktop's web engine is a Chromium 102: a style newer than it must
// stand inside an @supports that asks for it. Outside one, a declaration
// holding var() is not dropped there but voids its property (a background
// turns transparent), and a selector it cannot read drops its whole rule.
const NEWER: { what: string; used: RegExp; asked: RegExp }[] = [
  { what: 'color-mix()', used: /color-mix\(/, asked: /color-mix\(/ },
  { what: ':has()', used: /:has\(/, asked: /selector\(\s*[^)]*:has\(/ },
  { what: 'a container query', used: /@container|\bcq[whib]\b|\d(cqw|cqh|cqi|cqb)\b/, asked: /container/ },
  { what: 'a dynamic viewport unit', used: /\d(dvh|dvw|svh|svw|lvh|lvw)\b/, asked: /\d(dvh|dvw|svh|svw|lvh|lvw)\b/ },
  { what: 'light-dark()', used: /light-dark\(/, asked: /light-dark\(/ },
];

const root = join(import.meta.dirname, '..');

function cssFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? cssFiles(join(dir, e.name)) : e.name.endsWith('.css') ? [join(dir, e.name)] : [],
  );
}

// Each rule's prelude and body text with the @supports conditions around it.
function rules(css: string): { text: string; supports: string[] }[] {
  const src = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const out: { text: string; supports: string[] }[] = [];
  const open: (string | null)[] = [];
  let start = 0;
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    if (c !== '{' && c !== '}') continue;
    const piece = src.slice(start, i).trim();
    const supports = open.filter((s): s is string => s !== null);
    if (c === '{') {
      const m = /^@supports\s+([\s\S]*)$/.exec(piece);
      open.push(m ? m[1] : null);
      if (!m && piece) out.push({ text: piece, supports });
    } else {
      if (piece) out.push({ text: piece, supports });
      open.pop();
    }
    start = i + 1;
  }
  return out;
}

describe('styles', () => {
  it('the scanner sees what an @supports asks for', () => {
    const found = rules('a { color: red } @supports (color: color-mix(in srgb, red, blue)) { b { x: y } } c { z: w }');
    expect(found.map((r) => [r.text, r.supports])).toEqual([
      ['a', []],
      ['color: red', []],
      ['b', ['(color: color-mix(in srgb, red, blue))']],
      ['x: y', ['(color: color-mix(in srgb, red, blue))']],
      ['c', []],
      ['z: w', []],
    ]);
  });

  const files = cssFiles(root);
  it('there are style files to read', () => expect(files.length).toBeGreaterThan(5));

  it.each(files.map((f) => [relative(root, f), f]))('%s asks before it uses what Chromium 102 lacks', (_, file) => {
    const unasked: string[] = [];
    for (const r of rules(readFileSync(file, 'utf8')))
      for (const f of NEWER)
        if (f.used.test(r.text) && !r.supports.some((s) => f.asked.test(s))) unasked.push(`${f.what}: ${r.text.slice(0, 120)}`);
    expect(unasked).toEqual([]);
  });
});
