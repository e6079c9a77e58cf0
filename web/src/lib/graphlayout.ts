// The agent graph view without the browser: a window's scope of the graph,
// the graphs of every session as one, the nodes' kind lines, the tree
// layout, fitting and zoom, and the wires. Kept apart from agentgraph.ts,
// which the page needs as it opens, so that it comes with the view.

import type { Graph, GraphEdge, GraphNode } from './agentgraph';

// With a window chosen: its pane nodes (without `session`), all they reach,
// and the nodes that lead into that set (dimmed).
export function windowScope(g: Graph, window: number | undefined): { graph: Graph; dimmed: Set<string> } {
  if (window === undefined) return { graph: g, dimmed: new Set() };
  const keep = new Set(g.nodes.filter((n) => n.kind === 'pane' && !n.session && n.window === window).map((n) => n.id));
  for (let grew = true; grew; ) {
    grew = false;
    for (const e of g.edges) if (keep.has(e.from) && !keep.has(e.to)) (keep.add(e.to), (grew = true));
  }
  const dimmed = new Set<string>();
  for (let grew = true; grew; ) {
    grew = false;
    for (const e of g.edges) if ((keep.has(e.to) || dimmed.has(e.to)) && !keep.has(e.from) && !dimmed.has(e.from)) (dimmed.add(e.from), (grew = true));
  }
  const all = new Set([...keep, ...dimmed]);
  return {
    graph: { ...g, nodes: g.nodes.filter((n) => all.has(n.id)), edges: g.edges.filter((e) => all.has(e.from) && all.has(e.to)) },
    dimmed,
  };
}

export const NODE_W = 220;
export const COL_GAP = 24;
export const ROW_GAP = 56;
export const MARGIN = 24;
export const TOP_NO_EDGES = 104;

export interface Placed {
  node: GraphNode;
  x: number;
  y: number;
  column: number;
  depth: number;
}
export interface Layout {
  placed: Placed[];
  parent: Map<string, string>;
  width: number;
  height: number;
  nodeHeight: number;
}

// Lays the graph out as a tree: leaves take the next free column, a parent
// sits over the middle of its first and last child. Cycles end (a node is
// placed once), so every node is laid out.
// The graphs of every session as one (the all-sessions view): a node id seen
// before is skipped (the first session that lists it owns it), edges are
// joined without doubles. A session answers its own nodes without a session;
// here each is named after it, so that it shows and opens in its own session.
export function joinSessions(graphs: [string, Graph | null][]): Graph {
  const out: Graph = { seq: 0, session: '', nodes: [], edges: [] };
  const seen = new Set<string>();
  for (const [name, g] of graphs) {
    if (!g) continue;
    for (const n of g.nodes) {
      if (seen.has(n.id)) continue;
      seen.add(n.id);
      out.nodes.push(n.session === undefined && !n.machineSlug ? { ...n, session: name } : n);
    }
    for (const e of g.edges) if (!out.edges.some((x) => x.from === e.from && x.to === e.to && x.kind === e.kind)) out.edges.push(e);
  }
  return out;
}

// A node's kind as its detail line gives it: a pane's agent and window, with
// its session in front on another machine or in the all-sessions view.
export function nodeKindText(n: GraphNode, allSessions: boolean): string {
  if (n.kind === 'pane') {
    const where = (n.machineSlug || allSessions) && n.session ? `${n.session} · ` : '';
    return `${where}${n.agent || 'agent'} · window ${n.window ?? 0}`;
  }
  if (n.kind === 'subagent') return `subagent · ${n.agent ?? ''}`;
  if (n.kind === 'teammate') return 'teammate (in-process)';
  return n.kind;
}

export function layout(g: Graph, extraLines = 0): Layout {
  const ids = new Set(g.nodes.map((n) => n.id));
  const parent = new Map<string, string>();
  for (const e of g.edges) {
    if (!ids.has(e.from) || !ids.has(e.to) || e.from === e.to || parent.has(e.to)) continue;
    parent.set(e.to, e.from);
  }
  const children = new Map<string, GraphNode[]>();
  for (const n of g.nodes) {
    const p = parent.get(n.id);
    if (p) children.set(p, [...(children.get(p) ?? []), n]);
  }
  const column = new Map<string, number>();
  const depth = new Map<string, number>();
  let next = 0;
  const walk = (n: GraphNode, d: number): number => {
    depth.set(n.id, d);
    column.set(n.id, -1); // on the way: a cycle back here ends
    const kids = (children.get(n.id) ?? []).filter((c) => !column.has(c.id));
    const cols = kids.map((c) => walk(c, d + 1));
    const col = cols.length ? (cols[0] + cols[cols.length - 1]) / 2 : next++;
    column.set(n.id, col);
    return col;
  };
  for (const n of g.nodes) if (!parent.has(n.id) && !column.has(n.id)) walk(n, 0);
  for (const n of g.nodes) if (!column.has(n.id)) walk(n, 0); // in cycles only
  const nodeHeight = 74 + 15 * extraLines;
  const top = g.nodes.length && !g.edges.length ? TOP_NO_EDGES : MARGIN;
  const placed = g.nodes.map((node) => {
    const c = column.get(node.id)!;
    const d = depth.get(node.id)!;
    return { node, column: c, depth: d, x: MARGIN + c * (NODE_W + COL_GAP), y: top + d * (nodeHeight + ROW_GAP) };
  });
  const width = MARGIN * 2 + Math.max(0, next) * (NODE_W + COL_GAP) - (next ? COL_GAP : 0);
  const height = placed.reduce((h, p) => Math.max(h, p.y + nodeHeight + MARGIN), top);
  return { placed, parent, width, height, nodeHeight };
}

export const ZOOM_MIN = 0.2;
export const ZOOM_MAX = 2;
export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

// Everything in view: at most 1, at least 0.2; centred across, and down by
// half the spare height, at least 24 px from the top.
export function fit(viewW: number, viewH: number, drawW: number, drawH: number): { zoom: number; x: number; y: number } {
  const zoom = Math.min(1, Math.max(ZOOM_MIN, Math.min((viewW - 48) / Math.max(1, drawW), (viewH - 48) / Math.max(1, drawH))));
  return { zoom, x: (viewW - drawW * zoom) / 2, y: Math.max(24, (viewH - drawH * zoom) / 2) };
}

// Zooms by a factor keeping the point (px, py) of the viewport in place.
export function zoomAt(v: { zoom: number; x: number; y: number }, factor: number, px: number, py: number): { zoom: number; x: number; y: number } {
  const zoom = clampZoom(v.zoom * factor);
  const k = zoom / v.zoom;
  return { zoom, x: px - (px - v.x) * k, y: py - (py - v.y) * k };
}

// The wheel with Ctrl or ⌘: e^(−deltaY × 0.01), a line counting 20 units.
export function wheelZoomFactor(deltaY: number, lineMode: boolean): number {
  return Math.exp(-(lineMode ? deltaY * 20 : deltaY) * 0.01);
}

export function wireKind(e: GraphEdge, to: GraphNode | undefined): 'team' | 'orch' | 'subagent' {
  if (e.kind === 'team' || (e.kind === 'orch' && to && typeof to.team === 'object' && to.team)) return 'team';
  if (e.kind === 'orch') return 'orch';
  return 'subagent';
}

// A cubic wire from the bottom centre of the parent to the top centre of the
// child, the control points max(half the height, 30) below and above.
export function wirePath(x1: number, y1: number, x2: number, y2: number): string {
  const c = Math.max(Math.abs(y2 - y1) / 2, 30);
  return `M${x1},${y1} C${x1},${y1 + c} ${x2},${y2 - c} ${x2},${y2}`;
}
