// The terminal's columns and rows in its box, reckoned the way xterm's fit
// and its DOM renderer reckon them, from the font's measure alone: the page
// tells the share its size before it has built the terminal, and the fit
// that follows then lands on the same size.

export interface GridInput {
  // the font's "W": its advance and its ascent plus descent, CSS px
  charWidth: number;
  charHeight: number;
  lineHeight: number; // the terminal's lineHeight option
  dpr: number;
  // the box the terminal stands in (its computed width and height, CSS px,
  // as the fit reads them) and the terminal's own padding inside it
  boxWidth: number;
  boxHeight: number;
  padX: number;
  padY: number;
  scrollbar: number; // the width kept for the scroll bar, CSS px
}

// the fit's smallest grid
const LEAST_COLUMNS = 2;
const LEAST_ROWS = 1;

// The fit's answer for a terminal now `columns` x `rows` wide: the renderer
// rounds the whole grid to CSS pixels, so a cell's width depends a little on
// the grid it is in.
function fitFrom(g: GridInput, columns: number, rows: number): { columns: number; rows: number } {
  const deviceCellWidth = g.charWidth * g.dpr;
  const deviceCellHeight = Math.floor(Math.ceil(g.charHeight * g.dpr) * g.lineHeight);
  const cellWidth = Math.round((deviceCellWidth * columns) / g.dpr) / columns;
  const cellHeight = Math.round((deviceCellHeight * rows) / g.dpr) / rows;
  return {
    columns: Math.max(LEAST_COLUMNS, Math.floor((Math.trunc(g.boxWidth) - g.padX - g.scrollbar) / cellWidth)),
    rows: Math.max(LEAST_ROWS, Math.floor((Math.trunc(g.boxHeight) - g.padY) / cellHeight)),
  };
}

// The size a terminal fitted into the box keeps (once at it, fitting again
// leaves it there); null when the font's measure is unknown.
export function gridSize(g: GridInput, from = { columns: 80, rows: 24 }): { columns: number; rows: number } | null {
  if (!(g.charWidth > 0 && g.charHeight > 0 && g.lineHeight > 0 && g.dpr > 0)) return null;
  let at = from;
  for (let i = 0; i < 4; i++) {
    const next = fitFrom(g, at.columns, at.rows);
    if (next.columns === at.columns && next.rows === at.rows) return next;
    at = next;
  }
  return at;
}
