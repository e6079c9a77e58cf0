// The vault page's rules for paths: what the page hides, what is a note, the
// names it shows, the note names it accepts, and the addresses of the share's
// vault routes. Paths are relative to the page's scope and use "/".

// Hidden: a segment that begins with a dot (the note app's configuration, the
// trash, the share's own state), except the window folders' ".briefs" while
// the vault's showBriefs setting is on.
export function hiddenPath(path: string, showBriefs: boolean): boolean {
  if (!path.startsWith('.') && !path.includes('/.')) return false;
  for (const seg of path.split('/')) {
    if (!seg.startsWith('.')) continue;
    if (showBriefs && seg === '.briefs') continue;
    return true;
  }
  return false;
}

const NOTE = /\.md$/i;

export function isNote(path: string): boolean {
  return NOTE.test(path);
}

// The last segment of a path.
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

// The folder of a path: the text before its last "/", empty at the top.
export function folderOf(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? '' : path.slice(0, i);
}

// A note's title in the index: its file name without ".md" in any case.
export function noteTitle(path: string): string {
  const b = baseName(path);
  return NOTE.test(b) ? b.slice(0, -3) : b;
}

// The name a note is shown under: its file name without a lower-case ".md".
export function noteName(path: string): string {
  const b = baseName(path);
  return b.endsWith('.md') ? b.slice(0, -3) : b;
}

// "a/./b//c" → "a/b/c", "a/../b" → "b"; null when ".." climbs above the top.
export function normalizeNotePath(path: string): string | null {
  const kept: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (!kept.length) return null;
      kept.pop();
      continue;
    }
    kept.push(part);
  }
  return kept.join('/');
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const FORBIDDEN = /[#/:[\\\]^|]/;

// A name a note may have: not empty, no leading dot, none of # / : [ \ ] ^ |
// and no control character.
export function validNoteName(name: string): boolean {
  const n = name.trim();
  return n !== '' && !n.startsWith('.') && !FORBIDDEN.test(n) && !CONTROL.test(n);
}

export const NAME_RULE = 'no / \\ : [ ] # ^ | and not starting with a dot';

// names of files that are no notes: a link to a missing one makes no note
const FILE_KINDS = /\.(png|jpe?g|gif|webp|svg|bmp|avif|pdf|txt|json|canvas|csv|zip|mp3|wav|mp4|webm|docx?|xlsx?|pptx?)$/i;

// The name of the note a link to nothing makes (the target's last segment,
// without ".md"); null when the target names a file of another kind.
export function missingNoteName(target: string): string | null {
  const name = baseName(target.trim());
  if (FILE_KINDS.test(name)) return null;
  return /\.md$/i.test(name) ? name.slice(0, -3) : name;
}

// The folders above a path, nearest last: "a/b/c.md" → ["a", "a/b"].
export function ancestors(path: string): string[] {
  const parts = path.split('/').filter(Boolean);
  const out: string[] = [];
  for (let k = 1; k < parts.length; k++) out.push(parts.slice(0, k).join('/'));
  return out;
}

// UTF-8 byte order of two texts (the share sorts paths so): UTF-16 order
// except that characters above U+FFFF come after every other.
export function byteOrder(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    if (x >= 0xd800 && y >= 0xd800) {
      const sx = x < 0xe000;
      const sy = y < 0xe000;
      if (sx !== sy) return sx ? 1 : -1;
    }
    return x - y;
  }
  return a.length - b.length;
}

// ---- the share's addresses ----

const BASE = '/api/docs/vault';

function encodePath(path: string): string {
  return path.split('/').map(encodeURIComponent).join('/');
}

function withQuery(path: string, q: Record<string, string | undefined>): string {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(q)) if (v) p.set(k, v);
  const s = p.toString();
  return s ? `${path}?${s}` : path;
}

// A vault route with the scope; `extra` adds query values.
export function vaultRoute(route: string, scope: string, extra: Record<string, string | undefined> = {}): string {
  return withQuery(BASE + route, { scope, ...extra });
}

// A file's address for the page's own reads and writes (the login cookie
// goes with them; no token in it).
export function fileRoute(path: string, scope: string, extra: Record<string, string | undefined> = {}): string {
  return withQuery(`${BASE}/file/${encodePath(path)}`, { scope, ...extra });
}

// A file's address for a picture or an attachment: the read token as `t`,
// the one address a read token ever goes on.
export function readAddress(path: string, scope: string, token: string): string {
  return withQuery(`${BASE}/file/${encodePath(path)}`, { scope, t: token });
}
