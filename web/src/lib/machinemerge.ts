// The agents of the account's other machines merged into this machine's
// graph: apart from the graph's reading, so that it comes to a page only
// once another machine's agents are there to merge.

import { str, type Graph, type GraphEdge, type GraphNode, type Machine, type RemotePane } from './agentgraph';

function addEdge(g: Graph, e: GraphEdge): void {
  if (!g.edges.some((x) => x.from === e.from && x.to === e.to && x.kind === e.kind)) g.edges.push(e);
}

// The graph with the agents of the account's other machines merged in.
export function mergeMachines(graph: Graph, here: string, machines: Machine[]): Graph {
  if (!here || !machines.length) return graph;
  const g: Graph = { ...graph, nodes: [...graph.nodes], edges: [...graph.edges] };
  const local = new Set(g.nodes.filter((n) => n.kind === 'pane' && !n.machineSlug).map((n) => n.id));
  const has = (id: string) => g.nodes.some((n) => n.id === id);
  for (const m of machines) {
    const slug = str(m.slug);
    if (!slug || slug === here) continue;
    const panes = (m.panes ?? []).filter((p) => p && typeof p.id === 'string');
    const name = m.name || slug;
    const offline = m.online === false;
    type Seed = { pane: RemotePane; parent: string; depth: number; mate: boolean };
    const queue: Seed[] = [];
    for (const p of panes) {
      const parent = p.orch?.parent ?? '';
      if (parent.startsWith(here + '/') && local.has(parent.slice(here.length + 1))) queue.push({ pane: p, parent: parent.slice(here.length + 1), depth: 0, mate: false });
    }
    while (queue.length) {
      const s = queue.pop()!;
      const p = s.pane;
      const id = `${slug}/${p.id}`;
      if (has(id)) continue;
      const workers = panes.filter((q) => q.orch?.parent === p.id && q.orch?.role === 'worker').length;
      const node: GraphNode = {
        id,
        kind: 'pane',
        agent: p.agent,
        label: (p.windowName ?? '').trim() || p.orch?.name || p.title || String(p.id),
        state: str(p.state),
        since: p.since,
        window: p.window,
        windowName: p.windowName,
        pane: p.pane,
        role: p.orch?.role,
        parent: s.parent,
        run: p.orch?.run,
        done: p.orch?.done,
        session: p.session,
        machineSlug: slug,
        machine: name,
      };
      if (offline) node.offlineSince = m.since ?? 0;
      if (workers) node.team = { run: p.orch?.run, members: workers };
      g.nodes.push(node);
      addEdge(g, { from: s.parent, to: id, kind: s.mate ? 'team' : p.orch?.role === 'worker' ? 'orch' : 'spawn' });
      const subagents = Array.isArray(p.subagents) ? p.subagents : (p.subagents?.items ?? []);
      for (const sa of subagents) {
        if (!sa || typeof sa.id !== 'string') continue;
        const sid = `${id}/${sa.id}`;
        if (has(sid)) continue;
        g.nodes.push({
          id: sid,
          kind: 'subagent',
          agent: sa.type || 'subagent',
          label: sa.description || sa.type || sa.id,
          state: str(sa.state),
          startedAt: sa.startedAt,
          endedAt: sa.endedAt,
          machineSlug: slug,
          machine: name,
        });
        addEdge(g, { from: id, to: sid, kind: 'subagent' });
      }
      for (const q of panes) if (q.team?.role === 'teammate' && q.team.leadPane === p.id) queue.push({ pane: q, parent: id, depth: s.depth, mate: true });
      if (p.team?.role === 'lead') {
        for (const tm of p.teammates ?? []) {
          if (!tm?.name || tm.pane) continue;
          const tid = `${id}/tm-${tm.name}`;
          if (has(tid)) continue;
          g.nodes.push({ id: tid, kind: 'teammate', label: tm.name, state: str(tm.state), role: 'teammate', team: p.team.name, machineSlug: slug, machine: name });
          addEdge(g, { from: id, to: tid, kind: 'team' });
        }
      }
      if (!s.mate && s.depth + 1 < 4) for (const q of panes) if (q.orch?.parent === p.id) queue.push({ pane: q, parent: id, depth: s.depth + 1, mate: false });
    }
  }
  // local panes whose coordinator is on another listed machine
  for (const n of g.nodes) {
    if (n.kind !== 'pane' || n.machineSlug || !n.parent || !n.parent.includes('/')) continue;
    const [slug, paneId] = [n.parent.slice(0, n.parent.indexOf('/')), n.parent.slice(n.parent.indexOf('/') + 1)];
    const m = machines.find((x) => x.slug === slug && slug !== here);
    if (!m) continue;
    // The caller's node stays as it was: a copy carries the coordinator's machine.
    g.nodes[g.nodes.indexOf(n)] = { ...n, coordinatorOn: m.name || slug };
    const p = (m.panes ?? []).find((x) => x.id === paneId);
    if (!p) continue;
    if (!has(n.parent)) {
      g.nodes.unshift({
        id: n.parent,
        kind: 'pane',
        agent: p.agent,
        label: (p.windowName ?? '').trim() || p.orch?.name || p.title || paneId,
        state: str(p.state),
        window: p.window,
        session: p.session,
        role: p.orch?.role,
        machineSlug: slug,
        machine: m.name || slug,
        ...(m.online === false ? { offlineSince: m.since ?? 0 } : {}),
      });
    }
    addEdge(g, { from: n.parent, to: n.id, kind: 'orch' });
  }
  return g;
}
