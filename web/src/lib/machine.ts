// The machine views' texts and decisions: memory grades, sizes, terminal
// figures, ghost shells and their clean-up, the usage guard chip, the hooks
// offer, the release notes' order and the uploads' keep choice. Pure, so the
// views only draw what these return.

import { agentName, plural } from './closetext';

export type Level = 'ok' | 'warn' | 'critical';

const nums = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// ---- metrics ----

export interface Sample {
  at?: number;
  memUsed?: number | null;
  swapUsed?: number | null;
  swapTotal?: number | null;
  cpu?: number | null;
  load1?: number | null;
  qvRss?: number | null;
  qvProcs?: number | null;
  qvCpu?: number | null;
  qvSelfRss?: number | null;
  qvSelfProcs?: number | null;
  qvSelfCpu?: number | null;
}

export interface MachineFacts {
  memTotal?: number | null;
  swapTotal?: number | null;
  cpus?: number | null;
}

export interface Metrics {
  window?: number;
  every?: number;
  machine?: MachineFacts;
  samples?: Sample[];
}

const worse = (a: Level, b: Level): Level => (a === 'critical' || b === 'critical' ? 'critical' : a === 'warn' || b === 'warn' ? 'warn' : 'ok');

// The worse of the available memory's grade and the swap's.
export function memLevel(s: Sample | undefined, m: MachineFacts | undefined): Level {
  if (!s) return 'ok';
  let mem: Level = 'ok';
  const total = m?.memTotal;
  if (nums(total) && total > 0 && nums(s.memUsed)) {
    const avail = (total - s.memUsed) / total;
    // 88 % in use already warns (12 % left)
    mem = avail <= 0.04 ? 'critical' : avail <= 0.12 ? 'warn' : 'ok';
  }
  let swap: Level = 'ok';
  const st = nums(s.swapTotal) ? s.swapTotal : m?.swapTotal;
  if (nums(st) && st > 0 && nums(s.swapUsed)) {
    const f = s.swapUsed / st;
    swap = f >= 0.92 ? 'critical' : f >= 0.75 ? 'warn' : 'ok';
  }
  return worse(mem, swap);
}

export function memFraction(s: Sample | undefined, m: MachineFacts | undefined): number | null {
  return s && nums(s.memUsed) && nums(m?.memTotal) && m!.memTotal! > 0 ? s.memUsed / m!.memTotal! : null;
}

export function swapFraction(s: Sample | undefined, m: MachineFacts | undefined): number | null {
  const st = s && nums(s.swapTotal) ? s.swapTotal : m?.swapTotal;
  return s && nums(s.swapUsed) && nums(st) && st > 0 ? s.swapUsed / st : null;
}

// The spark line's title.
export function sparkTitle(s: Sample | undefined, m: MachineFacts | undefined): string {
  const f = memFraction(s, m);
  const level = memLevel(s, m);
  if (level === 'ok' || f === null) return 'this machine';
  return `this machine · memory ${Math.round(f * 100)}% · ${level}`;
}

// The status bar's reading: "mem <n>% · swap <n>%", the known parts.
export function statusReading(s: Sample | undefined, m: MachineFacts | undefined): string {
  const mem = memFraction(s, m);
  const swap = swapFraction(s, m);
  return [mem === null ? '' : `mem ${Math.round(mem * 100)}%`, swap === null ? '' : `swap ${Math.round(swap * 100)}%`].filter(Boolean).join(' · ');
}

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

// ---- terminal figures ----

export interface Ptys {
  max?: number;
  used?: number;
  approx?: boolean;
  level?: string;
  ghosts?: number;
}

export function ptyFigures(p: Ptys): string {
  return `${p.approx ? '~' : ''}${p.used ?? 0} of ${p.max ?? 0}`;
}

// The head chip: shown only at warn or critical.
export function ptyChip(p: Ptys | null | undefined): { text: string; title: string } | null {
  if (!p || (p.level !== 'warn' && p.level !== 'critical')) return null;
  const text = `PTY ${p.approx ? '~' : ''}${p.used ?? 0}/${p.max ?? 0}`;
  let title = `${p.approx ? 'About ' : ''}${p.used ?? 0} of ${p.max ?? 0} terminals in use`;
  if (nums(p.ghosts)) title += `, ${p.ghosts} by ghost shells`;
  title += p.level === 'critical' ? ' (critical). Click to review.' : ' (warning). Click to review.';
  return { text, title };
}

// The terminals line of the metrics sheet.
export function ptySheetLine(p: Ptys, ghosts: number | null): string {
  const base = `PTY ${ptyFigures(p)}`;
  if (ghosts === null) return `${base} · ghost shells not counted yet`;
  return ghosts ? `${base} · ${plural(ghosts, 'ghost shell')}` : base;
}

// ---- ghost shells ----

export interface GhostTty {
  tty: string;
  procs?: number;
  startedAt?: number;
  ageSec?: number;
  cwd?: string;
  argv?: string[];
  pids?: number[];
}

export interface GhostAnswer {
  supported?: boolean;
  ptys?: Ptys | null;
  error?: string;
  ghosts?: { ttys?: GhostTty[]; shells?: number; scannedAt?: number } | null;
}

// "-bash -l" shows as "bash (login)".
export function ghostCommand(argv: string[] | undefined): string {
  const a = (argv ?? []).filter((x) => typeof x === 'string');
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

export interface GhostGroup {
  key: string; // the folder, or "" for none
  name: string; // its last part, or "No folder (/)"
  folder: string; // the whole folder as shown ("~" for the home), or ""
  parent: string;
  rows: GhostTty[];
  range: string;
  folded: boolean;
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

export type CleanScope = { kind: 'row'; row: GhostTty; folder: string } | { kind: 'group'; rows: GhostTty[]; folder: string } | { kind: 'all'; rows: GhostTty[] };

export interface CleanEntry {
  tty: string;
  pids?: number[];
  state?: string;
}

export interface CleanAnswer {
  ttys?: CleanEntry[];
  freed?: number;
  after?: GhostAnswer;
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

// ---- usage guard ----

export interface GuardAgent {
  agent?: string;
  profile?: string;
  state?: string;
  reason?: string;
  left?: number | null;
  timeLeft?: number | null;
  guarded?: boolean;
}

export interface Guard {
  on?: boolean;
  agents?: GuardAgent[];
}

const pct = (f: number | null | undefined) => (nums(f) ? Math.round(f * 100) : 0);
const guardName = (a: GuardAgent) => {
  const n = a.agent === 'claude' ? 'Claude' : a.agent === 'codex' ? 'Codex' : a.agent || 'agent';
  return a.profile ? `${n} (${a.profile})` : n;
};

export function guardChip(g: Guard | null | undefined): { text: string; title: string } | null {
  if (!g?.on) return null;
  const agents = (g.agents ?? []).filter((a) => a && typeof a === 'object');
  const lines = ['Usage guard on: a loop is stopped when the weekly limit runs faster than the week.'];
  for (const a of agents) {
    const name = guardName(a);
    let line =
      a.state === 'stop'
        ? `${name}: would stop. ${a.reason ?? ''}`.trim()
        : a.state === 'go'
          ? `${name}: goes on, ${pct(a.left)}% of the week left with ${pct(a.timeLeft)}% of its time`
          : `${name}: no data (${a.reason || 'no reading'}), a loop goes on`;
    if (!a.guarded) line += `. ${name} does not stop for a Stop hook: not guarded`;
    lines.push(line);
  }
  lines.push('Settings turns it off.');
  const guarded = agents.filter((a) => a.guarded);
  const stop = guarded.find((a) => a.state === 'stop');
  const going = guarded.filter((a) => a.state === 'go');
  let text: string;
  if (stop) text = `guard: stop · ${guardName(stop)} ${pct(stop.left)}% left`;
  else if (!guarded.length) text = 'guard: nothing guarded';
  else if (!going.length) text = 'guard: no data';
  else {
    text = `guard ${Math.min(...going.map((a) => pct(a.left)))}%`;
    if (guarded.some((a) => a.state !== 'go')) text += ' · no data';
  }
  return { text, title: lines.join('\n') };
}

// ---- hooks bar ----

export interface HooksSeen {
  seen?: Record<string, string>;
  never?: boolean;
}

export function readHooksSeen(raw: string | null): HooksSeen {
  try {
    const v = JSON.parse(raw ?? '{}');
    if (!v || typeof v !== 'object') return {};
    const seen: Record<string, string> = {};
    if (v.seen && typeof v.seen === 'object') for (const [k, s] of Object.entries(v.seen)) if (typeof s === 'string') seen[k] = s;
    return { seen, never: v.never === true };
  } catch {
    return {};
  }
}

export function hookState(sets: unknown, agent: string): string | null {
  if (!sets || typeof sets !== 'object') return null;
  const v = (sets as Record<string, unknown>)[agent];
  if (typeof v === 'string') return v;
  if (v && typeof v === 'object' && typeof (v as { state?: unknown }).state === 'string') return (v as { state: string }).state;
  return null;
}

// The agent the bar offers hooks for, with its state, or null to hide the bar.
export function hooksOffer(sets: unknown, paneAgents: (string | undefined)[], seen: HooksSeen): { agent: string; state: string } | null {
  if (seen.never) return null;
  const done = new Set<string>();
  for (const a of paneAgents) {
    if (!a || done.has(a)) continue;
    done.add(a);
    const state = hookState(sets, a);
    if (state === null || state === 'installed') continue;
    if (seen.seen?.[a] === state) continue;
    return { agent: a, state };
  }
  return null;
}

export const HOOKS_TEXT = {
  en: { head: "Agent hooks aren't fully installed", install: 'Install', never: "Don't ask again", close: 'Close', installing: 'Installing…' },
  ko: { head: '에이전트 훅이 모두 설치되지 않았습니다', install: '설치', never: '다시 묻지 않기', close: '닫기', installing: '설치 중…' },
};

export function hooksInstalled(agent: string): string {
  return `Agent hooks installed. Restart ${agentName(agent)}, or open /hooks in it, for running sessions to pick this up.`;
}

// ---- what's new ----

export function parseVersion(v: unknown): [number, number, number] | null {
  if (typeof v !== 'string') return null;
  const m = v.trim().match(/^v?(\d+)\.(\d+)\.(\d+)/);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// -1, 0, 1; an unreadable version sorts lowest.
export function compareVersions(a: unknown, b: unknown): number {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return x ? 1 : y ? -1 : 0;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

export interface Release {
  version: string;
  date?: string;
  title?: string;
  notes?: string;
  changes?: string[];
}

// What the page does with the running version at start: open the notes,
// store the running version, or nothing.
export function whatsNewAtStart(running: unknown, stored: string | null, releases: Release[] | null): { open: boolean; store: boolean } {
  if (!parseVersion(running)) return { open: false, store: false };
  if (stored === null || !parseVersion(stored)) return { open: false, store: true };
  const c = compareVersions(running, stored);
  if (c === 0) return { open: false, store: false };
  if (c < 0) return { open: false, store: true };
  const fresh = releases === null || releases.some((r) => compareVersions(r.version, stored) > 0 && compareVersions(r.version, running) <= 0);
  return { open: fresh, store: true };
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

export interface UploadUsage {
  files?: number;
  bytes?: number;
  bytesAtLeast?: boolean;
  diskTotal?: number;
  diskFree?: number;
  floor?: number;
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
