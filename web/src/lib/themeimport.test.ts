import { describe, expect, it } from 'vitest';
import type { Theme } from './settings';
import { addThemes, colorOfDict, importScheme, parsePlist, themeId } from './themeimport';

const dict = (r: number, g: number, b: number, space = 'sRGB') =>
  `<dict><key>Blue Component</key><real>${b}</real><key>Color Space</key><string>${space}</string>` +
  `<key>Green Component</key><real>${g}</real><key>Red Component</key><real>${r}</real></dict>`;

function plist(extra = '', skip: string[] = []): string {
  const keys = [...Array.from({ length: 16 }, (_, i) => `Ansi ${i} Color`), 'Background Color', 'Foreground Color'].filter((k) => !skip.includes(k));
  return `\uFEFF  <?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
${keys.map((k) => `<key>${k}</key>${dict(0, 0, 0.5)}`).join('\n')}
${extra}
<key>Unknown Thing</key><string>x</string>
</dict></plist>`;
}

const ansiHex = Object.fromEntries(Array.from({ length: 16 }, (_, i) => [`Ansi ${i} Color`, '#101010']));
const themeJson = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({ format: 'quorvel-theme', version: 1, name: 'Mine', ...ansiHex, 'Background Color': '#000000', 'Foreground Color': '#FFFFFF', ...extra });
const wt = (extra: Record<string, unknown> = {}) => {
  const o: Record<string, unknown> = { name: 'Campbell', background: '#0C0C0C', foreground: '#CCCCCC', cursorColor: '#FFFFFF', selectionBackground: '#FFFFFF' };
  for (const n of ['black', 'red', 'green', 'yellow', 'blue', 'cyan', 'white']) {
    o[n] = '#000001';
    o['bright' + n[0].toUpperCase() + n.slice(1)] = '#000002';
  }
  return JSON.stringify({ ...o, ...extra });
};

describe('colour scheme import', () => {
  it.each<[string, string, string, Record<string, string> | string]>([
    ['an iTerm2 plist', 'Solar Flare.itermcolors', plist(), { 'Background Color': '#000080', 'Ansi 3 Color': '#000080' }],
    ['(Dark) counts, (Light) is skipped, the plain key wins', 'x.itermcolors',
      plist(`<key>Cursor Color (Dark)</key>${dict(1, 0, 0)}<key>Cursor Color (Light)</key>${dict(0, 1, 0)}` +
        `<key>Selection Color (Light)</key>${dict(0, 1, 0)}<key>Bold Color (Dark)</key>${dict(1, 0, 0)}<key>Bold Color</key>${dict(0, 0, 1)}`),
      { 'Cursor Color': '#ff0000', 'Bold Color': '#0000ff' }],
    ['P3 is made sRGB', 'p3.itermcolors', plist(`<key>Cursor Color</key>${dict(1, 0, 0, 'P3')}`), { 'Cursor Color': '#ff0000' }],
    ['a theme file', 'a.json', themeJson({ 'Cursor Color': { 'Red Component': 1, 'Green Component': 1, 'Blue Component': 1 } }), { 'Cursor Color': '#ffffff', 'Ansi 0 Color': '#101010' }],
    ['Windows Terminal with purple', 'wt.json', wt({ purple: '#881798', brightPurple: '#B4009E' }), { 'Ansi 5 Color': '#881798', 'Ansi 13 Color': '#b4009e', 'Selection Color': '#ffffff' }],
    ['Windows Terminal with magenta', 'wt.json', wt({ magenta: '#881799', brightMagenta: '#B4009F' }), { 'Ansi 5 Color': '#881799', 'Ansi 13 Color': '#b4009f' }],
    ['Windows Terminal without either', 'wt.json', wt(), 'missing Ansi 5 Color, Ansi 13 Color'],
    ['theme-v1: version 2', 'v2.json', themeJson({ version: 2 }), 'version: 1 (this page reads version 1)'],
    ['theme-v1: a foreign key', 'k.json', themeJson({ colour: 'red' }), '"colour" is not a key of a theme (theme-v1)'],
    ['theme-v1: a bad format', 'f.json', themeJson({ format: 'other' }), 'format: "quorvel-theme" (theme-v1)'],
    ['theme-v1: a long name', 'n.json', themeJson({ name: 'x'.repeat(61) }), 'name: 1 to 60 characters'],
    ['theme-v1: an empty author', 'a.json', themeJson({ author: '' }), 'author: 1 to 100 characters'],
    ['theme-v1: a bad appearance', 'a.json', themeJson({ appearance: 'dim' }), 'appearance: "dark" or "light"'],
    ['theme-v1: a bad colour', 'c.json', themeJson({ 'Cursor Color': 'red' }), '"Cursor Color": a "#rrggbb" colour or an iTerm2 colour dictionary'],
    ['missing colours', 'm.itermcolors', plist('', ['Ansi 7 Color', 'Foreground Color']), 'missing Ansi 7 Color, Foreground Color'],
    ['not JSON', 'x.txt', 'hello', 'neither an .itermcolors file nor JSON'],
    ['JSON but no object', 'x.json', '[1]', 'the JSON is not an object'],
    ['an unknown JSON', 'x.json', '{"foo": 1}', 'neither a theme ("Background Color", "Ansi 0 Color" … or format "quorvel-theme") nor a Windows Terminal scheme (background, black, red …)'],
  ])('%s', (_w, file, text, want) => {
    const r = importScheme(file, text.length, text);
    if (typeof want === 'string') expect(r).toEqual({ error: want });
    else {
      expect('theme' in r ? r.theme.colors : r).toMatchObject(want);
      if ('theme' in r) expect(Object.keys(r.theme.colors)).not.toContain('Unknown Thing');
    }
  });

  it('a file of 300 KB is refused', () => {
    expect(importScheme('big.json', 300 * 1024, '{}')).toEqual({ error: 'larger than 256 KB' });
  });

  it.each<[string, string, string, string, string]>([
    ['the JSON name', 'x.json', themeJson({ name: 'Über Theme 2' }), 'Über Theme 2', 'custom-ber-theme-2'],
    ['the file name', '/a/b/Solar Flare.itermcolors', plist(), 'Solar Flare', 'custom-solar-flare'],
    ['no letters', '_.itermcolors', plist(), '_', 'custom-theme'],
    ['a long name is cut to 40', 'x.json', themeJson({ name: 'A'.repeat(60) }), 'A'.repeat(60), 'custom-' + 'a'.repeat(33)],
  ])('names from %s', (_w, file, text, name, id) => {
    const r = importScheme(file, text.length, text);
    expect('theme' in r && [r.theme.name, r.theme.id]).toEqual([name, id]);
  });

  it('reads plist values', () => {
    expect(parsePlist('<plist><dict><key>a</key><array><integer>1</integer><true/><string>x &amp; y</string></array></dict></plist>')).toEqual({ a: [1, true, 'x & y'] });
    expect(colorOfDict({ 'Red Component': 2, 'Green Component': 0, 'Blue Component': 0 })).toBeNull();
    expect(themeId('')).toBe('custom-theme');
  });

  it('a 17th theme drops the oldest; the same id is replaced', () => {
    const t = (i: number): Theme => ({ id: `custom-t${i}`, name: `T${i}`, colors: {} });
    let list: Theme[] = [];
    for (let i = 1; i <= 16; i++) list = addThemes(list, [t(i)]);
    list = addThemes(list, [t(17)]);
    expect(list).toHaveLength(16);
    expect(list[0].id).toBe('custom-t2');
    expect(list.at(-1)!.id).toBe('custom-t17');
    list = addThemes(list, [{ ...t(5), name: 'again' }]);
    expect(list.filter((x) => x.id === 'custom-t5').map((x) => x.name)).toEqual(['again']);
  });
});
