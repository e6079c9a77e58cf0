// The font size that shows a window wider than the page's own terminal.
//
// A touch device keeps its own size whatever the window. Elsewhere the font
// is made smaller, down to 8 px, while a wider window is in front, and the
// chosen size comes back once the window fits again. With tmux the window
// follows the client that resized or typed last, so the smaller font (which
// the page reports as its size, to be drawn the whole window) holds the
// window wide itself: the page's own typing gives its size back, and a width
// the page itself gave the window then fits nothing again.

export interface FitInput {
  touch: boolean;
  chosen: number; // the chosen font size, px
  ownColumns: number; // the terminal's columns at the chosen size
  width: number | undefined; // the window's columns, as the window list gives them
  given?: number; // the columns the page reported while its font was smaller, since given back
}

// The smaller size, or null for the chosen one.
export function fitFontSize(f: FitInput): number | null {
  if (f.touch || typeof f.width !== 'number' || f.ownColumns <= 0) return null;
  if (f.width <= f.ownColumns || f.width === f.given) return null;
  return Math.max(8, Math.floor((f.chosen * f.ownColumns) / f.width));
}

// The terminal's size at the chosen font, from its size at the font shown:
// what the page reports as its own while the font is smaller.
export function ownSize(columns: number, rows: number, shown: number, chosen: number): { columns: number; rows: number } {
  if (shown >= chosen || chosen <= 0) return { columns, rows };
  return { columns: Math.max(1, Math.floor((columns * shown) / chosen)), rows: Math.max(1, Math.floor((rows * shown) / chosen)) };
}
