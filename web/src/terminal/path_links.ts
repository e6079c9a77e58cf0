// File paths in the terminal's text, underlined when the share reads files:
// a ⌘- or Ctrl-click opens one in the documents view. A path is looked for
// in its row joined with the rows it wrapped onto and from (16 each way).

import type { IBufferCellPosition, ILink, ILinkProvider, Terminal } from '@xterm/xterm';
import { findPaths } from '../lib/paths';

export interface PathLinksHost {
  enabled(): boolean; // the share reads files, or may: not yet known
  mac: boolean;
  held(e: MouseEvent): boolean; // ⌘ or Ctrl was held
  open(path: string, line?: number): void;
  hover(text: string | null): void;
}

const REACH = 16;

// The text of rows top..bottom (0-based), each character with its cell.
function joined(term: Terminal, top: number, bottom: number): { text: string; cells: IBufferCellPosition[] } {
  const buf = term.buffer.active;
  let text = '';
  const cells: IBufferCellPosition[] = [];
  for (let y = top; y <= bottom; y++) {
    const line = buf.getLine(y);
    if (!line) break;
    for (let x = 0; x < line.length; x++) {
      const chars = line.getCell(x)?.getChars() ?? '';
      if (!chars && line.getCell(x)?.getWidth() === 0) continue; // the second half of a wide character
      const c = chars || ' ';
      text += c;
      for (let i = 0; i < c.length; i++) cells.push({ x: x + 1, y: y + 1 });
    }
  }
  return { text, cells };
}

export function pathLinks(term: Terminal, h: PathLinksHost): ILinkProvider {
  return {
    provideLinks(row, callback) {
      if (!h.enabled()) return callback(undefined);
      const buf = term.buffer.active;
      const y = row - 1;
      let top = y;
      while (top > 0 && top > y - REACH && buf.getLine(top)?.isWrapped) top--;
      let bottom = y;
      while (bottom < y + REACH && buf.getLine(bottom + 1)?.isWrapped) bottom++;
      const { text, cells } = joined(term, top, bottom);
      const links: ILink[] = [];
      for (const m of findPaths(text)) {
        const start = cells[m.start];
        const end = cells[m.end - 1];
        if (!start || !end || end.y < row || start.y > row) continue;
        const hint = `open ${m.path} (${h.mac ? '⌘' : 'Ctrl'}-click)`;
        links.push({
          range: { start, end },
          text: text.slice(m.start, m.end),
          activate: (e) => {
            if (h.held(e)) h.open(m.path, m.line);
          },
          hover: () => h.hover(hint),
          leave: () => h.hover(null),
        });
      }
      callback(links.length ? links : undefined);
    },
  };
}
