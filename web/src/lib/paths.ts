// File paths in terminal text, as the terminal underlines them when the share
// reads files: "src/app.ts:12:5", "~/notes/todo.md", "main.go:40".

export interface PathMatch {
  start: number; // index of the path's first character in the text
  end: number; // index after the line and column suffix
  path: string;
  line?: number;
  column?: number;
}

// Printable ASCII other than space < > " ` { } | \ ^
const RUN = /[!#-;=?-[\]_a-z~]+/g;
const TRAILING = /[.,;:!?'`]$/;

function balanced(s: string, open: string, close: string): boolean {
  let depth = 0;
  for (const c of s) {
    if (c === open) depth++;
    else if (c === close) depth--;
  }
  return depth >= 0;
}

function dropTrailing(s: string): string {
  for (;;) {
    if (TRAILING.test(s)) {
      s = s.slice(0, -1);
      continue;
    }
    if (s.endsWith(')') && !balanced(s, '(', ')')) {
      s = s.slice(0, -1);
      continue;
    }
    if (s.endsWith(']') && !balanced(s, '[', ']')) {
      s = s.slice(0, -1);
      continue;
    }
    return s;
  }
}

function counts(path: string, line: number | undefined): boolean {
  if (path.startsWith('~') && !path.startsWith('~/')) return false;
  const last = path.split('/').pop() ?? '';
  if (/^.+\.(md|markdown)$/i.test(last) && !/^\.(md|markdown)$/i.test(last)) return true;
  if (!/[A-Za-z0-9]/.test(last) || /^\.(md|markdown)$/i.test(last)) return false;
  if (path.includes('/')) return true;
  return line !== undefined && /^[A-Za-z0-9_-][A-Za-z0-9_.-]*\.[A-Za-z0-9]+$/.test(path);
}

export function findPaths(text: string): PathMatch[] {
  const out: PathMatch[] = [];
  for (const m of text.matchAll(RUN)) {
    const run = m[0];
    if (run.includes('://')) continue;
    let start = run.lastIndexOf('=') + 1;
    while (start < run.length && "([\'".includes(run[start])) start++;
    let body = dropTrailing(run.slice(start));
    const end = start + body.length;
    let line: number | undefined;
    let column: number | undefined;
    const one = body.match(/:(\d+)$/);
    if (one) {
      body = body.slice(0, -one[0].length);
      line = Number(one[1]);
      const two = body.match(/:(\d+)$/);
      if (two) {
        body = body.slice(0, -two[0].length);
        column = line;
        line = Number(two[1]);
      }
      body = dropTrailing(body);
    }
    if (!body || !counts(body, line)) continue;
    const match: PathMatch = { start: m.index + start, end: m.index + end, path: body };
    if (line !== undefined) match.line = line;
    if (column !== undefined) match.column = column;
    out.push(match);
  }
  return out;
}
