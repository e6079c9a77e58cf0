// The desk layout without the browser: the sidebar's stored state, fitting
// the window tabs, each window's main pane and the documents' scopes. What
// only the desk's agent parts decide (a pane's coordinator, a session's
// summary) is in deskagents.ts, which comes with them.

import type { Loose } from '../common/loose';
import type { AgentPane, AgentsAnswer } from '../wire/agents';

export { asking, askingWindows } from './asking';

export const SIDE_KEY = 'quorvel.side';
export const SIDE_WIDTH_KEY = 'quorvel.sideW';
export const FOLD_KEY = 'quorvel.fold';
export const SIDE_MIN = 180;
export const SIDE_MAX = 480;
export const SIDE_DEFAULT = 440;
export const WIDE = 1100;

// A stored "open" or "shut" wins; else open from 1,100 px on.
export function sideOpen(stored: string | null, width: number): boolean {
  if (stored === 'open') return true;
  if (stored === 'shut') return false;
  return width >= WIDE;
}

export function sideWidth(stored: string | null): number {
  const n = Number(stored);
  return stored !== null && Number.isFinite(n) && n >= SIDE_MIN && n <= SIDE_MAX ? n : SIDE_DEFAULT;
}

// Which tabs show: all when they fit beside "+"; otherwise the first ones
// that fit beside "+" and the "more" button, the active one always, dropping
// tabs from the end to make room for it.
export function fitTabs(widths: number[], available: number, plus: number, more: number, active: number): { shown: number[]; more: number } {
  const total = widths.reduce((a, b) => a + b, 0);
  if (total + plus <= available) return { shown: widths.map((_, i) => i), more: 0 };
  const room = available - plus - more;
  const shown: number[] = [];
  let used = 0;
  for (let i = 0; i < widths.length && used + widths[i] <= room; i++) {
    shown.push(i);
    used += widths[i];
  }
  if (active >= 0 && active < widths.length && !shown.includes(active)) {
    while (shown.length && used + widths[active] > room) used -= widths[shown.pop()!];
    shown.push(active);
  }
  return { shown, more: widths.length - shown.length };
}

export type WatchedPane = Loose<AgentPane>;

// GET /api/agents's panes.
export type WatchedPanes = Loose<AgentsAnswer>;

export const windowKey = (session: string, index: number) => `${session}|${index}`;

// The main pane of each window: the first watched pane with an orchestration
// record, else the first one.
export function mainPanes(panes: WatchedPane[]): Map<string, WatchedPane> {
  const out = new Map<string, WatchedPane>();
  for (const p of panes) {
    if (!p.id || !p.agent || p.session === undefined || p.window === undefined) continue;
    const k = windowKey(p.session, p.window);
    const had = out.get(k);
    if (!had || (!had.orch && p.orch)) out.set(k, p);
  }
  return out;
}

// The vault page for a scope, the scope made from names and sent as a query
// value.
export function vaultFrame(scope: string, dark: boolean): string {
  const q = new URLSearchParams();
  if (scope) q.set('scope', scope);
  q.set('theme', dark ? 'dark' : 'light');
  return `/vault?${q.toString()}`;
}

// ---- the "Doc" buttons ----

// The vault's folder names by scope: "" maps session names to their folders,
// a session's folder maps window names (or indexes) to theirs.
export type VaultDirs = Record<string, Record<string, string>>;

export function readDirs(data: unknown): VaultDirs {
  const d = (data as { dirs?: unknown } | null)?.dirs;
  const out: VaultDirs = {};
  if (!d || typeof d !== 'object') return out;
  for (const [k, m] of Object.entries(d as Record<string, unknown>)) {
    if (!m || typeof m !== 'object') continue;
    const inner: Record<string, string> = {};
    for (const [a, b] of Object.entries(m as Record<string, unknown>)) if (typeof b === 'string' && b && !b.includes('/') && b !== '.' && b !== '..') inner[a] = b;
    out[k] = inner;
  }
  return out;
}

export function sessionScope(dirs: VaultDirs, session: string): string | null {
  return dirs['']?.[session] ?? null;
}

export function windowScope(dirs: VaultDirs, session: string, w: { index: number; name?: string }): string | null {
  const s = sessionScope(dirs, session);
  if (!s) return null;
  const t = dirs[s];
  const k = (w.name ? t?.[w.name] : undefined) ?? t?.[String(w.index)];
  return k ? `${s}/${k}` : null;
}

// Without a vault: the sessions and windows that have documents, as
// "<session>" and "<session>|<window name or index>".
export function docScopes(docs: { session?: string; window?: number; windowName?: string }[]): Set<string> {
  const out = new Set<string>();
  for (const d of docs) {
    if (!d.session) continue;
    out.add(d.session);
    if (d.windowName) out.add(`${d.session}|${d.windowName}`);
    if (typeof d.window === 'number') out.add(`${d.session}|${d.window}`);
  }
  return out;
}
