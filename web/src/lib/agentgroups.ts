// The agent groups shown under a window in the window list: the agent panes,
// their subagents and the teammates they lead.

import type { Loose } from '../common/loose';
import type { AgentPane, SubagentItem as Subagent } from '../wire/agents';
import { agentName, plural } from './words';

export type SubagentItem = Loose<Subagent>;

export type GroupPane = Loose<AgentPane>;

export interface Line {
  text: string;
  meta: string;
  pane?: GroupPane; // a tap goes to this pane
}

export interface Fold {
  key: string;
  head: string;
  tally: string;
  openByDefault: boolean;
  rows: Line[];
  completed: Line[];
}

export type Part = Line | Fold;

export interface AgentRow extends Line {
  parts: Part[];
}

export interface Groups {
  rows: AgentRow[];
  parts: Part[]; // shown without a row of their own
}

export const STATE_WORDS: Record<string, string> = {
  working: 'working',
  waiting: 'waiting',
  done: 'finished',
  error: 'error',
  idle: 'ready',
};

// How long a subagent ran: "42s", "5m", "1h 5m".
export function duration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  return m % 60 ? `${h}h ${m % 60}m` : `${h}h`;
}

export function stateWord(state: string | undefined): string {
  return STATE_WORDS[state ?? ''] ?? state ?? '';
}

function tally(parts: [number, string][]): string {
  return parts
    .filter(([n]) => n > 0)
    .map(([n, w]) => `${n} ${w}`)
    .join(', ');
}

function running(p: GroupPane): number {
  const s = p.subagents;
  if (!s) return 0;
  if (Array.isArray(s.items) && s.items.length) return s.items.filter((i) => i.state === 'running').length;
  return s.running ?? 0;
}

export function subagentGroup(p: GroupPane, key: string, nowMs: number): Part | null {
  const s = p.subagents;
  if (!s) return null;
  const items = Array.isArray(s.items) ? s.items : [];
  if (!items.length) {
    const parts = ([
      [s.running ?? 0, 'running'],
      [s.done ?? 0, 'done'],
      [s.lost ?? 0, 'lost'],
    ] as [number, string][]).filter(([n]) => n > 0);
    if (!parts.length) return null;
    const text = parts.map(([n, w], i) => (i === 0 ? `${plural(n, 'subagent')} ${w}` : `${n} ${w}`)).join(', ');
    return { text, meta: '' };
  }
  const done = items.filter((i) => i.state === 'done');
  const run = items.filter((i) => i.state === 'running');
  const lost = items.length - done.length - run.length;
  const line = (i: SubagentItem): Line => {
    const word = i.state === 'running' || i.state === 'done' ? i.state : 'lost';
    const end = i.endedAt ?? nowMs;
    const took = typeof i.startedAt === 'number' ? ` · ${duration(end - i.startedAt)}` : '';
    return { text: `${i.type || 'subagent'} · ${i.description ?? ''}`.replace(/ · $/, ''), meta: `${word}${took}` };
  };
  return {
    key,
    head: 'Subagents',
    tally: tally([
      [run.length, 'running'],
      [lost, 'lost'],
      [done.length, 'done'],
    ]),
    openByDefault: run.length > 0,
    rows: items.filter((i) => i.state !== 'done').map(line),
    completed: [...done].sort((a, b) => (a.endedAt ?? 0) - (b.endedAt ?? 0)).map(line),
  };
}

export function teammateGroup(members: GroupPane[], key: string): Fold {
  const finished = (p: GroupPane) => p.team?.ended === true || p.state === 'done';
  const active = members.filter((p) => !finished(p));
  const ended = members.filter(finished);
  const line = (p: GroupPane): Line => {
    const r = running(p);
    const words = [p.team?.ended ? 'team ended' : stateWord(p.state), r > 0 ? plural(r, 'subagent') : ''].filter(Boolean);
    return { text: p.team?.member || agentName(p.agent ?? ''), meta: words.join(' · '), pane: p };
  };
  return {
    key,
    head: 'Teammates',
    tally: `${active.length} active, ${ended.length} done`,
    openByDefault: active.length > 0,
    rows: active.map(line),
    completed: ended.map(line),
  };
}

// `keyBase` names the window (session and window index) for the fold keys.
export function agentGroups(panes: GroupPane[], keyBase: string, nowMs: number): Groups {
  const agents = panes.filter((p) => p.agent);
  const teammates = agents.filter((p) => p.team?.role === 'teammate');
  const others = agents.filter((p) => p.team?.role !== 'teammate');
  const out: Groups = { rows: [], parts: [] };
  if (others.length === 1 && teammates.length === 0) {
    const g = subagentGroup(others[0], `${keyBase}:${others[0].id ?? others[0].pane}:sub`, nowMs);
    if (g) out.parts.push(g);
    return out;
  }
  const claimed = new Set<GroupPane>();
  for (const p of others) {
    const r = running(p);
    const row: AgentRow = {
      text: agentName(p.agent ?? ''),
      meta: r > 0 ? `${stateWord(p.state)} · ${plural(r, 'subagent')}` : '',
      pane: p,
      parts: [],
    };
    const pkey = `${keyBase}:${p.id ?? p.pane}`;
    const g = subagentGroup(p, `${pkey}:sub`, nowMs);
    if (g) row.parts.push(g);
    const led = teammates.filter(
      (t) => (p.id && t.team?.leadPane === p.id) || (!!p.team?.name && p.team.role !== 'teammate' && t.team?.name === p.team.name),
    );
    if (led.length) {
      led.forEach((t) => claimed.add(t));
      row.parts.push(teammateGroup(led, `${pkey}:team`));
    }
    out.rows.push(row);
  }
  const loose = teammates.filter((t) => !claimed.has(t));
  if (loose.length) out.parts.push(teammateGroup(loose, `${keyBase}:team`));
  return out;
}

export interface DeskGroupPane extends GroupPane {
  session?: string;
  window?: number;
  teammates?: { name?: string; state?: string }[] | null;
}

// The desk sidebar's groups under a window, for its main pane: its teammates
// (panes it leads, and the in-process teammates its list names that have no
// pane of their own), then its subagents. `keyBase` is
// "<machine>/<session>/<pane id>"; the groups are "mates" and "subs".
export function deskGroups(main: DeskGroupPane, panes: DeskGroupPane[], keyBase: string, nowMs: number): Fold[] {
  const out: Fold[] = [];
  const led = panes.filter(
    (t) => t !== main && t.agent && t.team?.role === 'teammate' && ((main.id && t.team.leadPane === main.id) || (!!main.team?.name && main.team.role !== 'teammate' && t.team.name === main.team.name)),
  );
  const named = new Set(led.map((t) => t.team?.member).filter(Boolean));
  const inProcess: GroupPane[] = (Array.isArray(main.teammates) ? main.teammates : [])
    .filter((m) => m && typeof m.name === 'string' && m.name && !named.has(m.name))
    .map((m) => ({ id: main.id, pane: main.pane, agent: main.agent, state: m.state, team: { member: m.name, role: 'teammate', name: main.team?.name } }));
  if (led.length || inProcess.length) out.push(teammateGroup([...led, ...inProcess], `${keyBase}/mates`));
  const subs = subagentGroup(main, `${keyBase}/subs`, nowMs);
  if (subs && 'head' in subs) out.push(subs as Fold);
  return out;
}
