import { describe, expect, it, vi } from 'vitest';
import { checkSettings, checkTheme, Debounce, DEFAULT_SETTINGS, fromAccount, lineHeightRatio, loadSettings, rowHeight, saveSettings, SETTINGS_KEY } from './settings';

const ansi = Object.fromEntries(Array.from({ length: 16 }, (_, i) => [`Ansi ${i} Color`, '#AABBCC']));
const theme = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: 'Mine',
  ...ansi,
  'Background Color': '#000000',
  'Foreground Color': '#FFFFFF',
  ...extra,
});

class MemStore {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
}

describe('terminal settings', () => {
  it('gives the defaults for nothing stored or bad JSON', () => {
    const s = new MemStore();
    expect(loadSettings(s)).toEqual(DEFAULT_SETTINGS);
    s.setItem(SETTINGS_KEY, '{not json');
    expect(loadSettings(s)).toEqual(DEFAULT_SETTINGS);
    expect(loadSettings(null)).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    ['fontFamily', '', 'MesloLGS NF'],
    ['fontFamily', '   ', 'MesloLGS NF'],
    ['fontFamily', 'x'.repeat(101), 'MesloLGS NF'],
    ['fontFamily', 'Fira Code', 'Fira Code'],
    ['fontSize', 7, 13],
    ['fontSize', 29, 13],
    ['fontSize', 28, 28],
    ['fontSize', 40, 13],
    ['fontSize', '14', 13],
    ['lineHeight', 2.5, 1.45],
    ['lineHeight', 1, 1],
    ['theme', 'x'.repeat(41), 'quorvel'],
    ['cursor', 'bar', 'block'],
    ['cursor', 'beam', 'beam'],
    ['cursorBlink', 'yes', true],
    ['scrollback', 99, 2000],
    ['scrollback', 100000, 100000],
    ['scrollback', 1000.5, 2000],
    ['scrollback', 150.5, 2000],
    ['copyOnSelect', false, false],
    ['optionAsMeta', 1, false],
  ])('%s = %j reads as %j', (key, value, want) => {
    expect(checkSettings({ [key]: value })[key as keyof typeof DEFAULT_SETTINGS]).toEqual(want);
  });

  it('keeps the good keys beside a bad one', () => {
    const s = checkSettings({ fontSize: 99, scrollback: 5000, unknown: 1 });
    expect(s.fontSize).toBe(13);
    expect(s.scrollback).toBe(5000);
    expect('unknown' in s).toBe(false);
  });

  it('checks custom themes: id, name, required colours, at most 16, unique ids', () => {
    expect(checkTheme(theme('custom-a'))?.colors['Background Color']).toBe('#000000');
    expect(checkTheme(theme('mine'))).toBeUndefined();
    expect(checkTheme(theme('custom-' + 'a'.repeat(40)))).toBeUndefined();
    expect(checkTheme(theme('custom-a', { name: '\u0007  ' }))).toBeUndefined();
    expect(checkTheme(theme('custom-a', { 'Ansi 3 Color': 'red' }))).toBeUndefined();
    expect(checkTheme(theme('custom-a', { name: ' A\u0001b ' }))?.name).toBe('Ab');
    const many = Array.from({ length: 20 }, (_, i) => theme(`custom-${i}`));
    many.push(theme('custom-0'));
    expect(checkSettings({ themes: many }).themes).toHaveLength(16);
    expect(checkSettings({ themes: [theme('custom-a'), theme('custom-a')] }).themes).toHaveLength(1);
  });

  it('stores and reads back', () => {
    const s = new MemStore();
    const settings = checkSettings({ fontSize: 15, cursor: 'underline' });
    expect(saveSettings(s, settings)).toBe(true);
    expect(loadSettings(s)).toEqual(settings);
  });

  it('keeps local themes when the account copy has none', () => {
    const local = checkSettings({ themes: [theme('custom-a')] });
    expect(fromAccount({ fontSize: 20 }, local).themes).toEqual(local.themes);
    expect(fromAccount({ fontSize: 20, themes: [] }, local).themes).toEqual([]);
  });
});

describe('debounce', () => {
  it('sends the last value once, 500 ms after the last change', () => {
    vi.useFakeTimers();
    try {
      const sent: number[] = [];
      const d = new Debounce<number>(500, (v) => sent.push(v));
      d.push(1);
      vi.advanceTimersByTime(400);
      d.push(2);
      vi.advanceTimersByTime(499);
      expect(sent).toEqual([]);
      expect(d.waiting).toBe(true);
      vi.advanceTimersByTime(1);
      expect(sent).toEqual([2]);
      expect(d.waiting).toBe(false);
      d.push(3);
      d.cancel();
      vi.advanceTimersByTime(1000);
      expect(sent).toEqual([2]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('row height', () => {
  // The terminal's own arithmetic: floor(ceil(natural × dpr) × ratio) device pixels.
  const drawn = (natural: number, ratio: number, dpr: number) => Math.floor(Math.ceil(natural * dpr) * ratio) / dpr;
  it.each<[number, number, number, number, number]>([
    // size, line height, natural height, device pixel ratio, row in CSS px
    [13, 1.45, 18, 1, 19],
    [13, 2, 18, 1, 26],
    [13, 1.45, 17.3, 2, 19],
    [13, 2, 17.3, 2, 26],
    [28, 2, 38.8, 1, 56],
    [8, 1.45, 11.1, 3, 12],
    [13, 1.45, 15, 2.625, 19],
    // a row below the font's natural height is drawn at that height
    [13, 1, 18, 1, 18],
  ])('%i px at %f over a natural %f px (×%f) is %i px', (size, lh, natural, dpr, row) => {
    const r = lineHeightRatio(size, lh, natural, dpr);
    expect(r).toBeGreaterThanOrEqual(1);
    expect(Math.abs(drawn(natural, r, dpr) - row)).toBeLessThan(1 / dpr);
  });
  it('is round(size × line height), at least 1', () => {
    expect(rowHeight(13, 1.45)).toBe(19);
    expect(rowHeight(13, 2)).toBe(26);
    expect(rowHeight(8, 1)).toBe(8);
    expect(rowHeight(0, 1)).toBe(1);
  });
  it('an unmeasured font keeps the natural height', () => {
    expect(lineHeightRatio(13, 1.45, 0)).toBe(1);
    expect(lineHeightRatio(13, 1.45, NaN)).toBe(1);
  });
});
