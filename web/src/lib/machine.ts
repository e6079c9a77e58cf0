// The machine views' texts and decisions the page needs as it opens: memory
// grades, the terminal figures chip, the hooks offer and the release notes
// at start (the guard chip's and the hooks bar's texts are in
// machinebars.ts, what the sheets show in machinesheets.ts). Pure, so the
// views only draw what these return.

import type { Loose } from '../common/loose';
import type { ErrorAnswer } from '../wire/error';
import type { Health } from '../wire/health';
import type { HookResult, HooksState } from '../wire/hooks';
import type { CleanAnswer as WireCleanAnswer, Ghost, Ptys as WirePtys, PtysAnswer } from '../wire/ptys';
import type { Keep, UploadUsage as WireUploadUsage } from '../wire/uploads';
import type { Guard as WireGuard, GuardAgent as WireGuardAgent, Usage } from '../wire/usage';
import type { Release as WireRelease, WhatsNew as WireWhatsNew, WhatsNewRefusal } from '../wire/whatsnew';

export type Level = 'ok' | 'warn' | 'critical';

export const nums = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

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

// ---- terminal figures ----

export type Ptys = Loose<WirePtys>;

// The head chip: shown only at warn or critical.
export function ptyChip(p: Ptys | null | undefined): { text: string; title: string } | null {
  if (!p || (p.level !== 'warn' && p.level !== 'critical')) return null;
  const text = `PTY ${p.approx ? '~' : ''}${p.used ?? 0}/${p.max ?? 0}`;
  let title = `${p.approx ? 'About ' : ''}${p.used ?? 0} of ${p.max ?? 0} terminals in use`;
  if (nums(p.ghosts)) title += `, ${p.ghosts} by ghost shells`;
  title += p.level === 'critical' ? ' (critical). Click to review.' : ' (warning). Click to review.';
  return { text, title };
}

// ---- ghost shells ----

// GET /api/health: the terminal figures, only where the share counts them.
export type HealthAnswer = Loose<Health>;

// GET /api/ptys: a ghost shell (its command line as one text; the page
// keeps only those with their tty), and the answer.
export type GhostTty = Loose<Ghost> & Pick<Ghost, 'tty'>;
export type GhostAnswer = Loose<PtysAnswer>;

export interface GhostGroup {
  key: string; // the folder, or "" for none
  name: string; // its last part, or "No folder (/)"
  folder: string; // the whole folder as shown ("~" for the home), or ""
  parent: string;
  rows: GhostTty[];
  range: string;
  folded: boolean;
}

export type CleanScope = { kind: 'row'; row: GhostTty; folder: string } | { kind: 'group'; rows: GhostTty[]; folder: string } | { kind: 'all'; rows: GhostTty[] };

// POST /api/ptys/clean: each tty's outcome, the terminals freed, a fresh look.
export type CleanAnswer = Loose<WireCleanAnswer>;

// ---- usage guard ----

export type GuardAgent = Loose<WireGuardAgent>;
export type Guard = Loose<WireGuard>;

// GET /api/usage's guard.
export type UsageAnswer = Loose<Usage>;

// ---- hooks bar ----

// POST /api/hooks/install: each agent's result, or the refusal.
export type InstallResult = Loose<HookResult>;
// The record holds each agent's result as written (a HookResult).
export type InstallAnswer = Loose<Omit<HooksState, 'results'> & { results: HookResult[] }> & Loose<ErrorAnswer>;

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

export type Release = Loose<WireRelease>;

// GET /api/whatsnew: the running version and the releases up to it, or why
// the changelog could not be read.
export type WhatsNew = Loose<WireWhatsNew> & Loose<WhatsNewRefusal>;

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

export type UploadUsage = Loose<WireUploadUsage>;

// PUT /api/uploads/keep: the folder's usage after the change.
export type KeepAnswer = Loose<Keep>;
