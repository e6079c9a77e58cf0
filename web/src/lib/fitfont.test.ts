import { describe, expect, it } from 'vitest';
import { fitFontSize, ownSize } from './fitfont';

describe('fitFontSize', () => {
  it.each([
    // a touch device keeps its own size, however wide the window
    [{ touch: true, chosen: 13, ownColumns: 48, width: 126 }, null],
    [{ touch: true, chosen: 13, ownColumns: 48, width: 80 }, null],
    // a wider window held by another client is shown whole, down to 8 px
    [{ touch: false, chosen: 13, ownColumns: 100, width: 126 }, 10],
    [{ touch: false, chosen: 13, ownColumns: 48, width: 400 }, 8],
    // a window that fits, or no window known, gives the chosen size back
    [{ touch: false, chosen: 13, ownColumns: 100, width: 100 }, null],
    [{ touch: false, chosen: 13, ownColumns: 100, width: 60 }, null],
    [{ touch: false, chosen: 13, ownColumns: 100, width: undefined }, null],
    [{ touch: false, chosen: 13, ownColumns: 0, width: 126 }, null],
    // the width the page itself gave the window, before its typing gave it back
    [{ touch: false, chosen: 13, ownColumns: 100, width: 168, given: 168 }, null],
    [{ touch: false, chosen: 13, ownColumns: 100, width: 130, given: 168 }, 10],
  ])('%o gives %s', (input, want) => expect(fitFontSize(input)).toBe(want));
});

describe('ownSize', () => {
  it.each([
    // at the chosen size the terminal's own size is what it has
    [[48, 30, 13, 13], { columns: 48, rows: 30 }],
    // at a smaller font, the size it would have at the chosen one
    [[126, 60, 10, 13], { columns: 96, rows: 46 }],
    [[1, 1, 8, 28], { columns: 1, rows: 1 }],
  ])('%o gives %o', ([c, r, shown, chosen], want) => expect(ownSize(c, r, shown, chosen)).toEqual(want));
});
