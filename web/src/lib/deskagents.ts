// What the desk's agent parts (terminal/desk_agents.ts, fetched with the
// first list that holds a watched pane) decide without the browser: a
// pane's coordinator, a session's summary, the workers whose coordinator is
// gone, a card's workers, and the checks before one agent is dropped onto
// another.

import { asking, mainPanes, type WatchedPane } from './desk';

// A pane's coordinator: only a worker with a parent has one.
export function coordinatorOf(p: WatchedPane): { local: string } | { machine: string; pane: string } | null {
  if (p.orch?.role !== 'worker' || !p.orch.parent) return null;
  const parent = p.orch.parent;
  const slash = parent.indexOf('/');
  return slash > 0 ? { machine: parent.slice(0, slash), pane: parent.slice(slash + 1) } : { local: parent };
}

// "<n> asking · <n> working · <n> subagent(s) · <latest title>", or none.
export function sessionSummary(panes: WatchedPane[]): string {
  const agents = panes.filter((p) => p.agent);
  const ask = agents.filter((p) => p.state === 'waiting' || asking(p));
  const work = agents.filter((p) => p.state === 'working');
  const subs = agents.reduce((n, p) => n + (p.subagents?.running ?? 0), 0);
  if (!ask.length && !work.length && !subs) return '';
  const began = (p: WatchedPane) => p.turn?.startedAt ?? p.since ?? 0;
  const latest = ask[0]?.title ?? [...work].sort((a, b) => began(a) - began(b))[0]?.title ?? '';
  return [
    ask.length ? `${ask.length} asking` : '',
    work.length ? `${work.length} working` : '',
    subs ? `${subs} subagent${subs === 1 ? '' : 's'}` : '',
    latest.replace(/^[^\p{L}\p{N}]+/u, ''),
  ].filter(Boolean).join(' · ');
}

// Workers (main panes of their windows) whose coordinator pane is not among
// the watched panes: it ended, or its panes were renumbered.
export function orphans(panes: WatchedPane[]): WatchedPane[] {
  const ids = new Set(panes.map((p) => p.id).filter(Boolean));
  const mains = new Set(mainPanes(panes).values());
  return panes.filter((p) => {
    const c = coordinatorOf(p);
    return mains.has(p) && !!c && 'local' in c && !ids.has(c.local);
  });
}

// A card's workers: those still at it in the order session, window, pane
// number; the done ones newest first; the tally "<n> working, <m> done" (the
// parts above 0), else the plain number; and what a folded head shows ("?"
// when one waits for an answer, "busy" when one works).
export function workerGroup(workers: WatchedPane[]): { active: WatchedPane[]; done: WatchedPane[]; tally: string; folded: '?' | 'busy' | '' } {
  const order = (a: WatchedPane, b: WatchedPane) =>
    (a.session ?? '').localeCompare(b.session ?? '') || (a.window ?? 0) - (b.window ?? 0) || (a.pane ?? 0) - (b.pane ?? 0);
  const active = workers.filter((p) => !p.orch?.done).sort(order);
  const done = workers.filter((p) => p.orch?.done).sort((a, b) => (b.since ?? 0) - (a.since ?? 0) || order(a, b));
  const working = active.filter((p) => p.state === 'working').length;
  const parts = [working ? `${working} working` : '', done.length ? `${done.length} done` : ''].filter(Boolean);
  const folded = workers.some((p) => !p.orch?.done && (p.state === 'waiting' || asking(p))) ? '?' : working ? 'busy' : '';
  return { active, done, tally: parts.length ? parts.join(', ') : String(workers.length), folded };
}

// ---- adoption by dragging ----

// Why `child` cannot become a worker of `target`, or null when it can.
export function dropRefusal(childId: string, targetId: string, panes: WatchedPane[], name: (id: string) => string): string | null {
  const child = name(childId);
  const target = name(targetId);
  if (childId === targetId) return `${child} can't be its own worker`;
  const byId = new Map(panes.filter((p) => p.id).map((p) => [p.id!, p]));
  const parentOf = (id: string) => {
    const c = byId.get(id);
    const co = c ? coordinatorOf(c) : null;
    return co && 'local' in co ? co.local : null;
  };
  if (parentOf(childId) === targetId) return `${child} already works for ${target}`;
  // the target works, at any height, under the child
  const above: string[] = [];
  for (let p = parentOf(targetId); p && above.length < 32 && !above.includes(p); p = parentOf(p)) above.push(p);
  if (above.includes(childId)) return `${target} works under ${child}: it would go round`;
  // the longest chain of workers below the child
  const below = (id: string, seen: Set<string>): number => {
    let best = 0;
    for (const p of panes) if (p.id && !seen.has(p.id) && parentOf(p.id) === id) best = Math.max(best, 1 + below(p.id, new Set([...seen, p.id])));
    return best;
  };
  if (above.length + 1 + below(childId, new Set([childId])) > 4) return 'Too deep: at most 4 agents may be above a worker';
  return null;
}
