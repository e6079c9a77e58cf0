import { describe, expect, it } from 'vitest';
import { gridSize, type GridInput } from './gridsize';

// DejaVu Sans Mono's "W" at 15 px in Chromium: 9.03 px wide, 17.47 high
const base: GridInput = { charWidth: 9.03125, charHeight: 17.46875, lineHeight: 1.0294, dpr: 1, boxWidth: 1440, boxHeight: 820.5, padX: 8, padY: 4, scrollbar: 14 };

// What the terminal's fit makes of a grid `columns` x `rows` wide: the
// renderer's cell from the font's measure, then the box's room over it.
function fitOnce(g: GridInput, columns: number, rows: number) {
  const cellW = Math.round((g.charWidth * g.dpr * columns) / g.dpr) / columns;
  const cellH = Math.round((Math.floor(Math.ceil(g.charHeight * g.dpr) * g.lineHeight) * rows) / g.dpr) / rows;
  return { columns: Math.max(2, Math.floor((Math.floor(g.boxWidth) - g.padX - g.scrollbar) / cellW)), rows: Math.max(1, Math.floor((Math.floor(g.boxHeight) - g.padY) / cellH)) };
}

describe('gridSize', () => {
  it.each([
    ['a wide page', base],
    ['a phone at three device pixels a pixel', { ...base, dpr: 3, boxWidth: 390, boxHeight: 700.7, charWidth: 7.828125, charHeight: 15.140625, lineHeight: 1.0122 }],
    ['a fractional ratio', { ...base, dpr: 1.25, boxWidth: 1151.2, boxHeight: 611.9 }],
    ['no scroll bar, no padding', { ...base, scrollbar: 0, padX: 0, padY: 0 }],
    ['a tall line', { ...base, lineHeight: 1.5 }],
  ])('lands where fitting again leaves it: %s', (_name, g) => {
    const s = gridSize(g)!;
    expect(s).toEqual(fitOnce(g, s.columns, s.rows));
    // and it is where the fit comes to from the terminal's first grid
    let at = { columns: 80, rows: 24 };
    for (let i = 0; i < 6; i++) at = fitOnce(g, at.columns, at.rows);
    expect(s).toEqual(at);
  });

  it('takes the padding and the scroll bar out of the room', () => {
    // 1440 - 8 - 14 leaves 1418 px; 157 columns would round to 1418 px
    // whole, 9.0318 each, a hair over the room: 156
    expect(gridSize(base)).toEqual({ columns: 156, rows: 45 });
    expect(gridSize({ ...base, padX: 0, scrollbar: 0 })?.columns).toBe(159);
    // 18-pixel rows: 820 - 4 holds 45 of them, 813 - 4 only 44 (the fit
    // reads the box's height in whole pixels)
    expect(gridSize({ ...base, boxHeight: 813.9 })?.rows).toBe(44);
    expect(gridSize({ ...base, boxHeight: 813.9, padY: 0 })?.rows).toBe(45);
  });

  it('keeps the fit smallest grid in a box too small for it', () => {
    expect(gridSize({ ...base, boxWidth: 10, boxHeight: 3 })).toEqual({ columns: 2, rows: 1 });
  });

  it('answers nothing without the font measure', () => {
    expect(gridSize({ ...base, charWidth: 0 })).toBeNull();
    expect(gridSize({ ...base, charHeight: Number.NaN })).toBeNull();
  });
});
