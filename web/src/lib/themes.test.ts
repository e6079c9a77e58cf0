import { describe, expect, it } from 'vitest';
import { checkSettings, type Theme } from './settings';
import { BUILT_IN_THEMES, contrast, cssString, fontStack, isLight, palette, safeColor, shownTheme, uiColors } from './themes';

const ansi = Object.fromEntries(Array.from({ length: 16 }, (_, i) => [`Ansi ${i} Color`, '#808080']));
const custom = (bg: string, extra: Record<string, string> = {}, appearance?: 'dark' | 'light'): Theme => ({
  id: 'custom-x',
  name: 'X',
  ...(appearance ? { appearance } : {}),
  colors: { ...ansi, 'Background Color': bg, 'Foreground Color': '#ffffff', ...extra },
});

describe('themes', () => {
  it.each<[string, boolean, string]>([
    ['quorvel', false, 'quorvel'],
    ['quorvel', true, 'light'],
    ['dracula', true, 'dracula'],
    ['solarized-dark', false, 'solarized-dark'],
    ['custom-gone', false, 'quorvel'],
  ])('%s with a light system %s shows %s', (theme, light, want) => {
    expect(shownTheme(checkSettings({ theme }), light).id).toBe(want);
  });

  it('the built-in palettes', () => {
    expect(BUILT_IN_THEMES.map((t) => [t.id, t.name, palette(t).background])).toEqual([
      ['quorvel', 'quorvel', '#1e1e1e'],
      ['solarized-dark', 'Solarized Dark', '#002b36'],
      ['dracula', 'Dracula', '#282a36'],
      ['light', 'Light', '#ffffff'],
    ]);
    expect(palette(BUILT_IN_THEMES[0]).brightWhite).toBe('#ffffff');
  });

  it('a custom theme without cursor or selection', () => {
    const p = palette(custom('#000000'));
    expect([p.cursor, p.selectionBackground]).toEqual(['#ffffff', '#404040']);
  });

  it.each<[Theme, boolean]>([
    [custom('#f0f0f0'), true],
    [custom('#303030'), false],
    [custom('#f0f0f0', {}, 'dark'), false],
  ])('light or dark %#', (t, want) => {
    expect(isLight(t)).toBe(want);
  });

  it.each([['#000000'], ['#ffffff'], ['#777777'], ['#1e1e1e'], ['#002b36']])('interface colours on %s keep their contrast', (bg) => {
    const ui = uiColors(custom(bg, { 'UI Muted Text Color': bg, 'UI Coordinator Color': bg }));
    expect(contrast(ui['--muted'], ui['--bg'])).toBeGreaterThanOrEqual(4.5);
    expect(contrast(ui['--faint'], ui['--bg'])).toBeGreaterThanOrEqual(3.5);
    expect(contrast(ui['--coordinator'], ui['--bg'])).toBeGreaterThanOrEqual(3);
    for (const v of Object.values(ui)) expect(v).toMatch(/^#[0-9a-f]{6}$/);
  });

  it('colours from outside pass only as #rrggbb', () => {
    expect(['#ABCDEF', 'red', '#abc', '#abcdef;x', 'url(x)', 42].map(safeColor)).toEqual(['#abcdef', null, null, null, null, null]);
    const p = palette({ id: 'custom-x', name: 'x', colors: { 'Background Color': 'red;background:url(x)', 'Foreground Color': '#fff' } });
    expect([p.background, p.foreground]).toEqual(['#1e1e1e', '#dadada']);
  });

  it.each<[string, string]>([
    ['MesloLGS NF', '"Meslo NF Web", ui-monospace'],
    ['', '"Meslo NF Web", ui-monospace'],
    ['Fira Code', '"Fira Code", "Meslo NF Web", ui-monospace'],
    ['a"b\\c\nd', '"a\\"b\\\\cd", "Meslo NF Web"'],
  ])('font %j', (family, start) => {
    expect(fontStack(family).startsWith(start)).toBe(true);
  });

  it('a font name cannot close its string', () => {
    expect(cssString('x"; background: red; "')).toBe('"x\\"; background: red; \\""');
  });
});
