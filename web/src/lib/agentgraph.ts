// Who works for whom, without the browser: the graph as the page reads it,
// the other machines' agents merged into it, the agent card's rows and the
// texts of states (the graph view's layout is in graphlayout.ts).

// A node as the share writes it.
import type { Loose } from '../common/loose';
import type { SubagentItem } from '../wire/agents';
import type { GraphEdge as WireGraphEdge } from '../wire/graph';
import type { ElsewhereAnswer as WireElsewhereAnswer, MachineOpened as WireMachineOpened } from '../wire/machines';

export interface GraphNodeRecord {
  id: string;
  kind: string;
  label: string;
  state: string;
  agent?: string;
  detail?: string;
  summary?: string;
  done?: boolean;
  since?: number;
  startedAt?: number;
  window?: number;
  windowName?: string;
  pane?: number;
  session?: string;
  role?: string;
  parent?: string;
  run?: string;
  adopted?: boolean;
  about?: string;
  brief?: string;
  briefState?: string;
  team?: string | { run?: string; members?: number };
  [key: string]: unknown;
}

// A node of the graph the page draws: another machine's carries that
// machine, since when it is offline, and the coordinator it works for here.
export interface GraphNode extends GraphNodeRecord {
  machineSlug?: string;
  machine?: string;
  offlineSince?: number;
  coordinatorOn?: string;
}

export type GraphEdge = WireGraphEdge;

export interface Graph {
  seq: number;
  session: string;
  nodes: GraphNode[];
  edges: GraphEdge[];
}

export const str = (v: unknown) => (typeof v === 'string' ? v : '');

// Keeps the nodes with a text id and the edges between text ends.
export function readGraph(json: unknown): Graph {
  const o = (json && typeof json === 'object' ? json : {}) as Record<string, unknown>;
  const nodes = (Array.isArray(o.nodes) ? o.nodes : [])
    .filter((n): n is Record<string, unknown> => !!n && typeof n === 'object' && typeof (n as { id?: unknown }).id === 'string')
    .map((n) => ({ ...n, kind: str(n.kind), label: str(n.label), state: str(n.state) }) as GraphNode);
  const edges = (Array.isArray(o.edges) ? o.edges : [])
    .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object' && typeof (e as GraphEdge).from === 'string' && typeof (e as GraphEdge).to === 'string')
    .map((e) => ({ from: e.from as string, to: e.to as string, kind: str(e.kind) }));
  return { seq: typeof o.seq === 'number' ? o.seq : 0, session: str(o.session), nodes, edges };
}

// The part of a graph whose change needs a redraw.
export function graphKey(g: Graph): string {
  return JSON.stringify(g.nodes) + '\n' + JSON.stringify(g.edges);
}

// ---- parents and card rows ----

// A node's parent: the start of the first edge into it, else its `parent` key.
export function parentOf(g: Graph, id: string): string | undefined {
  return g.edges.find((e) => e.to === id)?.from ?? g.nodes.find((n) => n.id === id)?.parent;
}

export interface CardRow {
  node: GraphNode;
  depth: number;
  tag: string;
}

const MAX_ROWS = 40;

function kindTag(n: GraphNode, depth: number, ids: Set<string>): string {
  if (n.kind === 'subagent') return 'subagent';
  if (n.kind === 'teammate') return 'teammate';
  if (n.kind === 'pane' && n.coordinatorOn && !n.machineSlug) {
    return n.parent && ids.has(n.parent) ? 'worker' : `↳ ${n.coordinatorOn || (n.parent ?? '').split('/')[0]}`;
  }
  if (n.kind === 'pane' && depth === 0) return 'coordinator';
  if (n.machineSlug) return 'worker';
  return `window ${n.window ?? 0}`;
}

// The card's rows for the window in front: from the top of each of the
// window's panes, depth first; none unless some row is below another.
export function cardRows(g: Graph, window: number | undefined): CardRow[] {
  const byId = new Map(g.nodes.map((n) => [n.id, n]));
  const tops: GraphNode[] = [];
  for (const n of g.nodes) {
    if (n.kind !== 'pane' || n.session || n.window !== window) continue;
    let top = n;
    const seen = new Set([n.id]);
    for (let p = parentOf(g, top.id); p && byId.has(p) && !seen.has(p); p = parentOf(g, top.id)) {
      seen.add(p);
      top = byId.get(p)!;
    }
    if (!tops.includes(top)) tops.push(top);
  }
  const rows: { node: GraphNode; depth: number }[] = [];
  const taken = new Set<string>();
  const walk = (n: GraphNode, depth: number) => {
    if (rows.length >= MAX_ROWS || taken.has(n.id)) return;
    taken.add(n.id);
    rows.push({ node: n, depth });
    const kids = g.edges.filter((e) => e.from === n.id).map((e) => e.to);
    for (const m of g.nodes) if (m.parent === n.id && !kids.includes(m.id)) kids.push(m.id);
    for (const k of kids) {
      const c = byId.get(k);
      if (c) walk(c, depth + 1);
    }
  };
  for (const t of tops) walk(t, 0);
  if (!rows.some((r) => r.depth > 0)) return [];
  const ids = new Set(rows.map((r) => r.node.id));
  return rows.map((r) => ({ ...r, tag: kindTag(r.node, r.depth, ids) }));
}

export function chipText(g: Graph): { text: string; lit: boolean; waiting: boolean } {
  const lit = g.edges.length > 0;
  return {
    text: lit ? `◇ Agents ${g.nodes.length}` : '◇ Agents',
    lit,
    waiting: lit && g.nodes.some((n) => n.state === 'waiting'),
  };
}

// ---- other machines ----

export type RemoteSubagent = Loose<SubagentItem>;
export interface RemotePane {
  id?: string;
  agent?: string;
  state?: string;
  since?: number;
  window?: number;
  windowName?: string;
  pane?: number;
  title?: string;
  session?: string;
  orch?: { role?: string; parent?: string; run?: string; name?: string; done?: boolean };
  team?: { name?: string; role?: string; leadPane?: string };
  teammates?: { name?: string; state?: string; pane?: string }[];
  // A list of items as the share passes them on; the watcher's own form holds them under `items`.
  subagents?: RemoteSubagent[] | { items?: RemoteSubagent[] };
}
export interface Machine {
  slug?: string;
  name?: string;
  online?: boolean;
  since?: number;
  panes?: RemotePane[];
}

// GET /api/machines/agents: this machine's slug and the others.
export type MachinesAgents = Loose<WireElsewhereAnswer>;

// POST /api/machines/open: the address that opens the machine.
export type MachineOpened = Loose<WireMachineOpened>;

// Where the page may go after `POST /api/machines/open`: a path of this
// origin, or https on the control plane; never javascript:, data: or
// another site.
export function safeLocation(location: unknown, control: string | undefined, pageOrigin: string): string | null {
  if (typeof location !== 'string' || !location || /[\u0000-\u001f\\]/.test(location)) return null;
  if (location.startsWith('/') && !location.startsWith('//')) return location;
  let u: URL;
  try {
    u = new URL(location);
  } catch {
    return null;
  }
  if (u.origin === pageOrigin && (u.protocol === 'https:' || u.protocol === 'http:')) return u.href;
  if (u.protocol !== 'https:' || !control) return null;
  try {
    const c = new URL(control);
    return c.protocol === 'https:' && c.origin === u.origin ? u.href : null;
  } catch {
    return null;
  }
}
