// The machine sheets' texts and decisions: sizes, terminal figures, ghost
// shells and their clean-up, the release notes' order and the uploads' keep
// choice. Pure, so the sheets only draw what these return; apart from
// machine.ts so that they come with the sheets.

import { plural } from './words';
import { compareVersions, nums, parseVersion, type CleanAnswer, type CleanScope, type GhostGroup, type GhostTty, type Ptys, type Release, type UploadUsage } from './machine';

function unitSize(bytes: number, step: number, units: string[], oneDecimalBelow: number): string {
  let v = bytes;
  let i = 0;
  while (v >= step && i < units.length - 1) {
    v /= step;
    i++;
  }
  if (i === 0) return `${Math.round(v)} ${units[0]}`;
  return `${v < oneDecimalBelow ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

// 1,024-based, one decimal below 10: the metrics sheet.
export function binarySize(bytes: number): string {
  return unitSize(Math.max(0, bytes), 1024, ['B', 'KB', 'MB', 'GB', 'TB'], 10);
}

// The share's own sizes: "<n.n> GB" from 1 GiB, else "<n> MB".
export function shareSize(bytes: number): string {
  const gib = 1024 ** 3;
  return bytes >= gib ? `${(bytes / gib).toFixed(1)} GB` : `${Math.round(bytes / 1024 ** 2)} MB`;
}

// 1,000-based, one decimal above bytes: the uploads browser.
export function decimalSize(bytes: number): string {
  return unitSize(Math.max(0, bytes), 1000, ['B', 'KB', 'MB', 'GB', 'TB'], Infinity);
}

export function ptyFigures(p: Ptys): string {
  return `${p.approx ? '~' : ''}${p.used ?? 0} of ${p.max ?? 0}`;
}

// The terminals line of the metrics sheet.
export function ptySheetLine(p: Ptys, ghosts: number | null): string {
  const base = `PTY ${ptyFigures(p)}`;
  if (ghosts === null) return `${base} · ghost shells not counted yet`;
  return ghosts ? `${base} · ${plural(ghosts, 'ghost shell')}` : base;
}

// "-bash -l" shows as "bash (login)".
export function ghostCommand(argv: string | undefined): string {
  const a = typeof argv === 'string' ? argv.split(/\s+/).filter(Boolean) : [];
  if (!a.length) return '?';
  const name = a[0].split('/').pop() ?? a[0];
  if (name.startsWith('-') && name.length > 1) {
    const rest = a.slice(1).filter((x) => x !== '-l' && x !== '--login');
    return [`${name.slice(1)} (login)`, ...rest].join(' ');
  }
  return [name, ...a.slice(1)].join(' ');
}

// The most common "/Users/<name>" or "/home/<name>" prefix.
export function homeOf(cwds: string[]): string | null {
  const count = new Map<string, number>();
  for (const c of cwds) {
    const m = c.match(/^\/(?:Users|home)\/[^/]+/);
    if (m) count.set(m[0], (count.get(m[0]) ?? 0) + 1);
  }
  let best: string | null = null;
  for (const [k, n] of count) if (best === null || n > count.get(best)!) best = k;
  return best;
}

export function tildePath(path: string, home: string | null): string {
  if (home && (path === home || path.startsWith(home + '/'))) return '~' + path.slice(home.length);
  return path;
}

export function cutMiddle(s: string, max: number): string {
  if (s.length <= max) return s;
  const keep = max - 1;
  const head = Math.ceil(keep / 2);
  return s.slice(0, head) + '…' + s.slice(s.length - (keep - head));
}

export function shortAge(sec: number): string {
  if (sec < 3600) return `${Math.max(0, Math.floor(sec / 60))}m`;
  if (sec < 86400) return `${Math.floor(sec / 3600)}h`;
  return `${Math.floor(sec / 86400)}d`;
}

// "<d> day(s)" or "<a>–<b> days" from a day up, else "<n>m" … and a range.
export function ageRange(ages: number[]): string {
  if (!ages.length) return '';
  const lo = Math.min(...ages);
  const hi = Math.max(...ages);
  if (lo >= 86400) {
    const a = Math.floor(lo / 86400);
    const b = Math.floor(hi / 86400);
    return a === b ? plural(a, 'day') : `${a}–${b} days`;
  }
  const a = shortAge(lo);
  const b = shortAge(hi);
  return a === b ? a : `${a}–${b}`;
}

export function groupGhosts(ttys: GhostTty[]): GhostGroup[] {
  const home = homeOf(ttys.map((t) => t.cwd ?? ''));
  const by = new Map<string, GhostTty[]>();
  for (const t of ttys) {
    const k = !t.cwd || t.cwd === '/' ? '' : t.cwd;
    by.set(k, [...(by.get(k) ?? []), t]);
  }
  const groups = [...by.entries()].map(([key, rows]): GhostGroup => {
    const shown = key ? tildePath(key, home) : '';
    const cut = shown.lastIndexOf('/');
    return {
      key,
      name: key ? shown.slice(cut + 1) || shown : 'No folder (/)',
      folder: shown,
      parent: key ? cutMiddle(cut > 0 ? shown.slice(0, cut) : cut === 0 ? '/' : '', 44) : '',
      rows,
      range: ageRange(rows.map((r) => r.ageSec ?? 0)),
      folded: !key,
    };
  });
  return groups.sort((a, b) => (a.key ? 0 : 1) - (b.key ? 0 : 1) || b.rows.length - a.rows.length || a.name.localeCompare(b.name));
}

export function checkedText(sec: number): string {
  if (sec < 45) return 'just now';
  const m = Math.round(sec / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  return h === 1 ? 'an hour ago' : `${h} hours ago`;
}

export function longAge(sec: number): string {
  if (sec < 3600) return plural(Math.max(0, Math.floor(sec / 60)), 'minute');
  if (sec < 86400) return plural(Math.floor(sec / 3600), 'hour');
  return plural(Math.floor(sec / 86400), 'day');
}

// The confirmation after a dry run, or null when nothing would be cleaned.
export function cleanConfirm(scope: CleanScope, dry: CleanAnswer, host: string): { title: string; text: string; note: string; go: string } | null {
  const entries = dry.ttys ?? [];
  const would = entries.filter((e) => e.state === 'would-clean');
  if (!would.length) return null;
  const skipped = entries.length - would.length;
  const note = skipped ? `${skipped} changed since the list was read and will be left alone.` : '';
  const procs = (rows: GhostTty[]) => rows.reduce((n, r) => n + (r.procs ?? r.pids?.length ?? 1), 0);
  if (scope.kind === 'row') {
    const r = scope.row;
    const n = r.procs ?? r.pids?.length ?? 1;
    const cmd = ghostCommand(r.argv);
    const text =
      n > 1
        ? `Ends ${n} processes on ${r.tty} (${cmd} and ${n - 1} more).`
        : `Ends ${cmd} on ${r.tty}, started ${longAge(r.ageSec ?? 0)} ago${scope.folder ? ` in ${scope.folder}` : ''}.`;
    return { title: 'Clean up this ghost shell?', text, note, go: 'Clean up' };
  }
  if (scope.kind === 'group') {
    const n = would.length;
    return {
      title: scope.folder ? `Clean up ${plural(n, 'ghost shell')} in ${scope.folder}?` : `Clean up ${plural(n, 'ghost shell')} with no folder?`,
      text: `Ends ${plural(procs(scope.rows), 'process', 'processes')} and frees ${plural(n, 'terminal')}. Windows you can see are not touched.`,
      note,
      go: `Clean up ${n}`,
    };
  }
  return {
    title: `Clean up all ${plural(would.length, 'ghost shell')}?`,
    text: `Ends ${plural(procs(scope.rows), 'process', 'processes')} on ${host}. Windows you can see are not touched.`,
    note,
    go: `Clean up all ${would.length}`,
  };
}

const isAre = (n: number) => (n === 1 ? 'is' : 'are');

// What a clean-up run did, as lines.
export function cleanResult(a: CleanAnswer): string[] {
  const e = a.ttys ?? [];
  const count = (s: string) => e.filter((x) => x.state === s).length;
  const cleaned = count('cleaned');
  const left = count('left');
  const changed = count('changed');
  const gone = count('not-a-ghost');
  const lines: string[] = [];
  if (cleaned || left) {
    if (left) lines.push(`Cleaned up ${cleaned} of ${cleaned + left}. ${left} ${isAre(left)} still running.`);
    else lines.push(`Cleaned up ${cleaned}${nums(a.freed) && a.freed > 0 ? ` · ${plural(a.freed, 'terminal')} freed` : ''}`);
  }
  if (changed) lines.push(`${changed} changed since the list was read and ${changed === 1 ? 'was' : 'were'} left alone.`);
  if (gone) lines.push(`${gone} ${isAre(gone)} no longer a ghost shell.`);
  if (!lines.length) lines.push('Nothing to clean up: these changed since the list was read.');
  return lines;
}

// The fresh cards (newest first) and the earlier ones.
export function splitReleases(releases: Release[], running: string, since: string | null): { fresh: Release[]; earlier: Release[] } {
  const ok = releases.filter((r) => r && parseVersion(r.version)).sort((a, b) => compareVersions(b.version, a.version));
  const notNewer = ok.filter((r) => compareVersions(r.version, running) <= 0);
  const fresh = since ? notNewer.filter((r) => compareVersions(r.version, since) > 0) : notNewer.filter((r) => compareVersions(r.version, running) === 0);
  return { fresh, earlier: notNewer.filter((r) => !fresh.includes(r)) };
}

export function releaseTitle(r: Release): string {
  if (r.title) return r.title;
  const first = r.changes?.find((c) => typeof c === 'string' && c.trim()) ?? '';
  return first.split(/[;:]/)[0].trim();
}

// ---- uploads ----

export const KEEP_CHOICES: [number, string][] = [
  [0, 'Keep forever'],
  [7, 'Keep 7 days'],
  [30, 'Keep 30 days'],
  [90, 'Keep 90 days'],
  [365, 'Keep 1 year'],
];

export function keepChoices(stored: unknown): [number, string][] {
  const out = [...KEEP_CHOICES];
  if (nums(stored) && stored >= 0 && !out.some(([d]) => d === stored)) out.push([stored, `Keep ${plural(stored, 'day')}`]);
  return out;
}

export function usageLine(u: UploadUsage | undefined): { text: string; low: boolean } {
  if (!u) return { text: '', low: false };
  let text = `${u.bytesAtLeast ? 'at least ' : ''}${decimalSize(u.bytes ?? 0)} in ${plural(u.files ?? 0, 'file')}`;
  if (nums(u.diskFree)) text += ` · ${decimalSize(u.diskFree)} free on this disk`;
  const low = nums(u.diskFree) && nums(u.floor) && u.diskFree < u.floor;
  if (low) text += ` · New uploads are refused until ${decimalSize(u.floor!)} is free`;
  return { text, low };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

// "HH:MM" today, else "<Mon> <day>< year> HH:MM" (the year when not this one).
export function uploadTime(ms: number, now: Date): string {
  const d = new Date(ms);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (d.toDateString() === now.toDateString()) return hm;
  return `${MONTHS[d.getMonth()]} ${d.getDate()}${d.getFullYear() === now.getFullYear() ? '' : ' ' + d.getFullYear()} ${hm}`;
}

// Opened inline in a new tab: only what cannot run script on our origin.
// SVG, HTML and XML are downloaded instead.
export function viewableInline(name: string): boolean {
  return /\.(png|jpe?g|gif|webp|mp4|webm|mov|m4v|pdf|txt|log|md|json|ya?ml|toml|csv)$/i.test(name);
}
