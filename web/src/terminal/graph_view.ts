// The agent graph view: a full-page tree of the agents with wires between
// them, zoom and pan, release and roles, a side panel for a picked node and
// the runs' history.

import './graph.css';
import { errorOf, narrowed, read, send, type VersionReply } from '../common/api';
import { button, el } from '../common/dom';
import { graphKey, readGraph, type Graph, type GraphNode } from '../lib/agentgraph';
import { age, isWorking, machineLine, outcome, stateText } from '../lib/agentview';
import { fit, joinSessions, layout, nodeKindText, wheelZoomFactor, windowScope, wireKind, wirePath, zoomAt, NODE_W } from '../lib/graphlayout';
import type { MachineReader } from './machine_reader';
import { openRoleField } from './role_field';
import type { Loose } from '../common/loose';
import type { OrchEvent as WireOrchEvent, OrchHistory } from '../wire/orch_events';

export interface GraphViewHost {
  session?: string;
  window?: number;
  pageSession?: string;
  version: VersionReply | null;
  reader: MachineReader;
  actionsOffered: boolean;
  openPane(n: GraphNode): Promise<void>;
  openElsewhere(n: GraphNode): Promise<void>;
  flash(text: string): void;
  openAll(): void;
  // a document a run sent, in the documents view
  openSent?(sent: { id?: string; sha256?: string; run?: string; file?: string; title?: string }): void;
  // a chat view in the side panel: a pane's conversation, or a subagent's
  chatPanel?(target: ChatTarget): EmbeddedChat | null;
}

export interface ChatTarget {
  node: GraphNode;
  pane: string;
  subagent?: string;
  label: string;
  badge: string;
  parentLabel: string;
}

export interface EmbeddedChat {
  element: HTMLElement;
  close(): void;
}

const SVG = 'http://www.w3.org/2000/svg';

// GET /api/orch/history: a run's events.
export type OrchHistoryAnswer = Loose<OrchHistory>;

type HistoryEvent = Loose<WireOrchEvent>;

export class GraphView {
  readonly element = el('div', { class: 'graph-view', role: 'dialog', tabindex: '-1' });
  private readonly head = el('div', { class: 'graph-head' });
  private readonly viewport = el('div', { class: 'graph-viewport' });
  private readonly stage = el('div', { class: 'graph-stage' });
  private readonly wires = document.createElementNS(SVG, 'svg');
  private readonly side = el('aside', { class: 'graph-side hidden' });
  private readonly zoomLabel = el('span', { class: 'zoom-label', text: '100%' });
  private readonly note = el('p', { class: 'graph-note note', text: 'Reading the graph…' });
  private graph: Graph | null = null;
  private shown: Graph = { seq: 0, session: '', nodes: [], edges: [] };
  private key = '';
  private view = { zoom: 1, x: 24, y: 24 };
  private fitPending = true;
  private drawing = { w: 0, h: 0 };
  private picked: GraphNode | null = null;
  private window: number | undefined;
  private history = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private boxes = new Map<string, { key: string; box: HTMLElement }>();
  private chat: { id: string; view: EmbeddedChat } | null = null;
  draws = 0;

  constructor(private readonly host: GraphViewHost, private readonly onClose: () => void) {
    this.window = host.window;
    this.wires.setAttribute('class', 'graph-wires');
    this.stage.append(this.wires);
    this.viewport.append(this.stage, this.zoomBar());
    this.element.append(this.head, el('div', { class: 'graph-body' }, [this.viewport, this.side]), this.note);
    document.body.append(this.element);
    this.element.focus();
    this.element.addEventListener('keydown', (e) => this.key_(e));
    this.viewport.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    this.pan();
    new ResizeObserver(() => {
      if (this.fitPending) this.fitAll();
    }).observe(this.viewport);
    this.drawHead();
    void this.read();
  }

  close(): void {
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
    this.dropChat();
    this.element.remove();
    this.onClose();
  }

  // ---- reading ----

  private async read(): Promise<void> {
    if (this.closed) return;
    if (this.timer) clearTimeout(this.timer);
    if (document.visibilityState === 'visible') {
      const g = this.host.session ? await this.readOne(this.host.session) : await this.readAll();
      if (g) {
        this.graph = g;
        this.redraw();
      }
    }
    if (!this.closed) this.timer = setTimeout(() => void this.read(), this.host.session ? 2000 : 4000);
  }

  private async readOne(session: string): Promise<Graph | null> {
    const a = await read('/api/graph', { query: { session } });
    if (!a.ok) {
      if (!this.graph) this.note.textContent = a.status === 404 ? "This machine's qv does not report the agent graph yet. `qv upgrade` there." : `Could not read the graph: ${errorOf(a) || `HTTP ${a.status}`}`;
      return null;
    }
    const t = performance.now();
    const g = this.host.reader.merge(readGraph(a.data));
    performance.measure('qv-graph-merge', { start: t });
    return g;
  }

  private async readAll(): Promise<Graph | null> {
    const s = await read('/api/sessions').then(narrowed<{ name?: string }[]>());
    if (!s.ok || !Array.isArray(s.data)) return this.readOne('');
    const names = s.data.map((x) => x?.name).filter((n): n is string => typeof n === 'string');
    const graphs = await Promise.all(names.map((n) => this.readOne(n)));
    return joinSessions(names.map((n, i) => [n, graphs[i]]));
  }

  // ---- drawing ----

  // Draws again only when what is shown changed.
  private redraw(force = false): void {
    if (!this.graph) return;
    const scoped = windowScope(this.graph, this.host.session ? this.window : undefined);
    const key = graphKey(scoped.graph) + '\n' + (this.picked?.id ?? '') + '\n' + this.window;
    if (!force && key === this.key) return;
    const t = performance.now();
    this.key = key;
    this.shown = scoped.graph;
    this.draws++;
    this.element.dataset.draws = String(this.draws);
    this.drawHead();
    this.drawStage(scoped.dimmed);
    if (this.fitPending) this.fitAll();
    // the benchmark reads these (user timing, nothing else does)
    performance.measure('qv-graph-draw', { start: t });
    if (this.history) void this.drawHistory();
  }

  private drawHead(): void {
    const host = this.host.version?.hostname || 'this machine';
    const title = this.host.session ? `Agents · ${host} › ${this.host.session}` : `Agents · ${host}`;
    const g = this.shown;
    const working = g.nodes.filter(isWorking).length;
    const scope: HTMLElement[] = [];
    if (this.host.session) {
      if (this.window !== undefined) {
        const name = g.nodes.find((n) => n.window === this.window && n.windowName)?.windowName;
        scope.push(el('span', { class: 'scope lit', text: name ? `Window ${this.window} · ${name}` : `Window ${this.window}` }));
      }
      scope.push(
        button('This session', () => {
          this.window = undefined;
          this.fitPending = true;
          this.redraw(true);
        }, { class: 'scope' + (this.window === undefined ? ' lit' : '') }),
        button('All sessions', () => {
          this.close();
          this.host.openAll();
        }, { class: 'scope' }),
      );
    }
    const legend = el('span', { class: 'legend' }, [
      el('span', { class: 'wire-orch', text: '— qv worker' }),
      el('span', { class: 'wire-team', text: '— team' }),
      el('span', { class: 'wire-subagent', text: '— subagent' }),
    ]);
    this.head.replaceChildren(
      el('h2', { text: title }),
      ...scope,
      el('span', { class: 'graph-count', text: `${g.nodes.length} agents, ${g.edges.length} handoffs` }),
      working ? el('span', { class: 'pulse', text: `${working} working` }) : '',
      legend,
      button('History', () => {
        this.history = !this.history;
        if (this.history) void this.drawHistory();
        else this.side.classList.add('hidden');
      }, { class: 'history-tab' + (this.history ? ' lit' : ''), title: 'What the runs here handed to whom, and when (qv orch history)' }),
      button('✕', () => this.close(), { class: 'graph-close', title: 'back to the terminal (Esc)' }),
    );
  }

  private emptyText(): string {
    if (!this.shown.nodes.length) {
      if (this.host.session && this.window !== undefined) return 'No agent runs in this window right now.';
      return this.host.session ? 'No agent runs in this session right now.' : 'No agent runs on this machine right now.';
    }
    if (!this.shown.edges.length)
      return 'Nothing is delegated here right now. Workers started with qv worker, Claude agent teams (in tmux mode) and the subagents an agent starts show up joined to their agent as they run.';
    return '';
  }

  private drawStage(dimmed: Set<string>): void {
    const g = this.shown;
    this.note.textContent = this.emptyText();
    // with agents drawn, the note stands below them rather than over their cards
    this.note.classList.toggle('below', g.nodes.length > 0);
    const canRole = (this.host.version?.adoptBrief as number | undefined ?? 0) >= 1 && this.host.actionsOffered;
    const extra = (g.nodes.some((n) => n.about || n.adopted) ? 1 : 0) + (g.nodes.some((n) => n.briefState) ? 1 : 0);
    const t = performance.now();
    const l = layout(g, extra);
    performance.measure('qv-graph-layout', { start: t });
    this.drawing = { w: l.width, h: l.height };
    this.stage.style.width = `${l.width}px`;
    this.stage.style.height = `${l.height}px`;
    this.wires.setAttribute('width', String(l.width));
    this.wires.setAttribute('height', String(l.height));
    const at = new Map(l.placed.map((p) => [p.node.id, p]));
    const wires: SVGElement[] = [];
    for (const e of g.edges) {
      const a = at.get(e.from);
      const b = at.get(e.to);
      if (!a || !b || l.parent.get(e.to) !== e.from) continue;
      const path = document.createElementNS(SVG, 'path');
      path.setAttribute('d', wirePath(a.x + NODE_W / 2, a.y + l.nodeHeight, b.x + NODE_W / 2, b.y - 8.4));
      path.setAttribute('class', `wire wire-${wireKind(e, b.node)}` + (isWorking(b.node) ? ' live' : ''));
      const head = document.createElementNS(SVG, 'path');
      const hx = b.x + NODE_W / 2;
      head.setAttribute('d', `M${hx - 6},${b.y - 8.4} L${hx + 6},${b.y - 8.4} L${hx},${b.y} Z`);
      head.setAttribute('class', `arrow wire-${wireKind(e, b.node)}`);
      wires.push(path, head);
    }
    this.wires.replaceChildren(...wires);
    // a node whose record and place did not change keeps its element
    const now = Date.now();
    const cache = new Map<string, { key: string; box: HTMLElement }>();
    const nodes = l.placed.map((p) => {
      const dim = dimmed.has(p.node.id);
      const orch = this.incomingOrch(p.node)?.id ?? '';
      const key = JSON.stringify([p.node, p.x, p.y, l.nodeHeight, dim, canRole, orch, this.picked?.id === p.node.id]);
      const had = this.boxes.get(p.node.id);
      const box = had && had.key === key ? had.box : this.nodeBox(p.node, p.x, p.y, l.nodeHeight, dim, canRole, now);
      cache.set(p.node.id, { key, box });
      return box;
    });
    this.boxes = cache;
    this.stage.replaceChildren(this.wires, ...nodes);
  }

  private incomingOrch(n: GraphNode): GraphNode | undefined {
    const e = this.shown.edges.find((x) => x.to === n.id && x.kind === 'orch');
    return e ? this.shown.nodes.find((x) => x.id === e.from) : undefined;
  }

  private nodeBox(n: GraphNode, x: number, y: number, h: number, dim: boolean, canRole: boolean, now: number): HTMLElement {
    const s = stateText(n.state);
    const roleWord = n.done && n.role === 'worker' ? '✓ ' : n.role === 'lead' ? 'lead · ' : n.role === 'teammate' && n.kind === 'pane' ? 'teammate · ' : n.role === 'coordinator' ? 'coordinator · ' : n.role === 'worker' ? 'worker · ' : '';
    const team = typeof n.team === 'object' && n.team?.members ? el('span', { class: 'badge', text: `team of ${n.team.members}` }) : null;
    const kindText = nodeKindText(n, !this.host.session);
    const detail = (n.done && n.summary) || n.detail || kindText;
    const box = el('div', {
      class: `graph-node tone-${s.tone}` + (isWorking(n) ? ' live' : '') + (n.state === 'waiting' ? ' waiting' : '') + (this.picked?.id === n.id ? ' selected' : '') + (dim ? ' dimmed' : ''),
      'data-node': n.id,
      title: [n.label || n.id, s.text, machineLine(n), n.kind === 'pane' && !n.machineSlug ? 'open its terminal' : '', n.about ?? '', n.brief ?? ''].filter(Boolean).join('\n'),
    });
    box.style.left = `${x}px`;
    box.style.top = `${y}px`;
    box.style.width = `${NODE_W}px`;
    box.style.height = `${h}px`;
    const name = el('div', { class: 'node-name' }, [
      el('span', { class: `dot tone-${s.tone}` }),
      n.machineSlug ? el('span', { class: 'machine-mark', text: '▭' }) : '',
      el('span', { text: `${n.machineSlug ? `${n.machine || n.machineSlug} · ` : ''}${roleWord}${n.label || n.id}` }),
      team ?? '',
    ]);
    box.append(name);
    if (n.about || n.adopted) {
      const role = el('div', { class: 'node-role', text: n.about?.trim() || 'No role' });
      if (!n.about?.trim() && canRole && n.kind === 'pane') role.addEventListener('click', (e) => (e.stopPropagation(), this.roleField(n, role)));
      box.append(role);
    }
    if (n.briefState === 'answered' && n.brief) box.append(el('div', { class: 'node-brief', text: `Brief: ${n.brief.split('\n').find((l) => l.trim()) ?? ''}` }));
    else if (n.briefState === 'asked') box.append(el('div', { class: 'node-brief', text: 'Brief asked' }));
    box.append(
      el('div', { class: 'node-detail', text: detail }),
      el('div', { class: 'node-meta meta', text: [s.text, age(n.kind === 'subagent' ? n.startedAt : n.since, now), detail !== kindText ? kindText : ''].filter(Boolean).join(' · ') }),
    );
    const coordinator = this.incomingOrch(n);
    if (n.kind === 'pane' && n.role === 'worker' && coordinator && this.host.actionsOffered && !n.machineSlug) {
      box.append(button('Release', (e) => (e.stopPropagation(), void this.release(n)), { class: 'node-release', title: `Release ${n.label || n.id} from ${coordinator.label || coordinator.id}` }));
    }
    box.addEventListener('click', () => void this.click(n));
    return box;
  }

  private async click(n: GraphNode): Promise<void> {
    if (n.machineSlug && n.kind === 'pane') return this.host.openElsewhere(n);
    if (n.kind === 'pane' && !n.machineSlug && n.window !== undefined) {
      const session = n.session ?? this.host.session ?? this.host.pageSession;
      if (session && session !== this.host.pageSession) {
        location.href = `/s/${encodeURIComponent(session)}?w=${n.window}`;
        return;
      }
      this.close();
      await this.host.openPane(n);
      return;
    }
    this.picked = n;
    this.redraw(true);
    this.drawSide();
  }

  private dropChat(): void {
    this.chat?.view.close();
    this.chat = null;
  }

  // The picked node's conversation: a subagent's when the machine reads them,
  // a pane's when its agent has a chat; never another machine's.
  private chatFor(n: GraphNode, above: GraphNode | undefined, badge: string): EmbeddedChat | null {
    const v = this.host.version;
    if (n.machineSlug || !this.host.chatPanel) return null;
    if (this.chat?.id === n.id) return this.chat.view;
    this.dropChat();
    let view: EmbeddedChat | null = null;
    const chatAgents = Array.isArray(v?.chatAgents) ? (v!.chatAgents as string[]) : [];
    if (n.kind === 'subagent' && v?.chatSubagents && above && n.id.startsWith(above.id + '/')) {
      view = this.host.chatPanel({ node: n, pane: above.id, subagent: n.id.slice(above.id.length + 1), label: n.label || n.id, badge, parentLabel: above.label || above.id });
    } else if (n.kind === 'pane' && typeof v?.chat === 'number' && v.chat >= 1 && chatAgents.includes(n.agent ?? '')) {
      view = this.host.chatPanel({ node: n, pane: n.id, label: n.label || n.id, badge, parentLabel: '' });
    }
    if (view) this.chat = { id: n.id, view };
    return view;
  }

  private drawSide(): void {
    const n = this.picked;
    if (!n) {
      this.dropChat();
      this.side.classList.add('hidden');
      return;
    }
    const parentId = this.shown.edges.find((e) => e.to === n.id)?.from ?? n.parent;
    const parent = this.shown.nodes.find((x) => x.id === parentId);
    const hasOrchOut = this.shown.edges.some((e) => e.from === n.id && e.kind === 'orch');
    const teamIn = this.shown.edges.some((e) => e.to === n.id && e.kind === 'team');
    const badge =
      n.kind === 'subagent' ? 'SUBAGENT'
        : n.kind === 'teammate' || teamIn ? 'TEAMMATE'
          : n.kind === 'pane' && parent && typeof n.team === 'object' && n.team?.members ? `team of ${n.team.members}`
            : n.kind === 'pane' && parent ? 'WORKER'
              : n.role === 'coordinator' || (n.kind === 'pane' && hasOrchOut) ? 'COORDINATOR'
                : n.kind === 'pane' ? 'AGENT' : n.kind.toUpperCase();
    let above: GraphNode | undefined = parent;
    while (above && above.kind !== 'pane') {
      const up = this.shown.edges.find((e) => e.to === above!.id)?.from;
      above = this.shown.nodes.find((x) => x.id === up);
    }
    const open = n.kind === 'pane' && n.window !== undefined ? n : above;
    const chat = this.chatFor(n, above, badge);
    this.side.replaceChildren(
      parent ? button(`← ${parent.label || parent.id}`, () => ((this.picked = parent), this.redraw(true), this.drawSide()), { class: 'trail', title: "back to this agent's conversation" }) : '',
      el('span', { class: 'badge', text: badge }),
      el('h3', { text: n.label || n.id }),
      el('dl', {}, [
        el('dt', { text: 'kind' }), el('dd', { text: n.kind || '—' }),
        el('dt', { text: 'state' }), el('dd', { text: stateText(n.state).text }),
        parent ? el('dt', { text: 'in' }) : '', parent ? el('dd', { text: parent.label || parent.id }) : '',
        n.startedAt || n.since ? el('dt', { text: 'started' }) : '', n.startedAt || n.since ? el('dd', { text: `${age(n.startedAt || n.since, Date.now())} ago` }) : '',
        n.machineSlug ? el('dt', { text: 'on' }) : '', n.machineSlug ? el('dd', { text: n.machine || n.machineSlug }) : '',
      ]),
      n.detail ? el('p', { text: n.detail }) : '',
      n.kind === 'subagent' && !this.host.version?.chatSubagents
        ? el('p', { class: 'note', text: "A subagent has no terminal of its own: it runs inside its parent's. Its own conversation shows here when the qv on that machine reads it (`qv upgrade` there)." })
        : '',
      open && !n.machineSlug ? button(open === n ? 'Open its terminal' : "Open the parent's terminal", () => void this.click(open)) : '',
      button('Close', () => ((this.picked = null), this.redraw(true), this.drawSide())),
      chat ? chat.element : '',
    );
    this.side.classList.toggle('with-chat', !!chat);
    this.side.classList.remove('hidden');
  }

  // ---- release and role ----

  private async release(n: GraphNode): Promise<void> {
    const name = n.label || n.id;
    const a = await send('/api/orch/release', 'POST', { pane: n.id }, { timeoutMs: 70000 });
    const r = outcome(a.status, errorOf(a) || undefined);
    if (r === 'done') this.host.flash(`${name} is no one's worker now`);
    else this.note.textContent = `${name} was not let go: ${r}`;
    this.key = '';
    void this.read();
  }

  private roleField(n: GraphNode, where: HTMLElement): void {
    openRoleField(where, n.id, n.label || n.id, n.about, {
      report: (text, failure) => (failure ? (this.note.textContent = text) : this.host.flash(text)),
      done: (sent) => {
        if (!sent) return;
        this.key = '';
        void this.read();
      },
    });
  }

  // ---- history ----

  private async drawHistory(): Promise<void> {
    const runs = [...new Set(this.shown.nodes.filter((n) => !n.machineSlug && n.run).map((n) => n.run as string))].sort();
    const body: (Node | string)[] = [el('h3', { text: 'History' })];
    if (!runs.length) body.push(el('p', { class: 'note', text: 'No qv run here. When a coordinator (qv orch start) hands work to its workers, each handoff shows here.' }));
    const events: HistoryEvent[] = [];
    for (const [i, run] of runs.entries()) {
      const a = await read('/api/orch/history', { query: { run, limit: 200 } }).then(narrowed<OrchHistoryAnswer>());
      if (!a.ok) {
        if (i === 0 && a.status === 404 && errorOf(a) !== 'no such run') {
          body.push(el('p', { class: 'note', text: "This page's qv has no run history to give (GET /api/orch/history). `qv upgrade` brings it, and with it this tab." }));
          break;
        }
        continue;
      }
      events.push(...(Array.isArray(a.data?.events) ? a.data!.events! : []));
    }
    const picked = this.picked;
    const shown = events
      .filter((e) => e && typeof e === 'object')
      .filter((e) => !picked || e.from === picked.id || e.to === picked.id)
      .sort((a, b) => (a.ts ?? 0) - (b.ts ?? 0))
      .reverse();
    if (runs.length && !shown.length) body.push(el('p', { class: 'note', text: picked ? `Nothing went to or from ${picked.label || picked.id}.` : 'Nothing has been handed over in this run yet.' }));
    for (const e of shown) {
      const d = new Date(e.ts ?? 0);
      const pad = (x: number) => String(x).padStart(2, '0');
      const today = new Date().toDateString() === d.toDateString();
      const when = today ? `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}` : `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
      const kind = e.kind === 'delivered' ? 'told' : e.ok === false ? `${e.kind ?? ''} ✗` : e.kind ?? '';
      const text =
        e.kind === 'delivered' ? e.text ?? ''
          : e.kind === 'idle' ? ({ error: 'stopped on an error', cancelled: 'was interrupted at its pane', _limit: 'stopped at its usage limit' } as Record<string, string>)[e.stopReason ?? ''] ?? 'ended its turn without qv worker done'
            : e.title ?? '';
      body.push(el('div', { class: 'history-row' }, [
        el('span', { class: 'meta', text: when }),
        el('span', { text: `${e.fromName || e.from || 'qv'} → ${e.toName || e.to || 'qv'}` }),
        el('span', { class: 'badge', text: kind }),
        e.why ? el('span', { class: 'meta', text: e.why }) : '',
        (e.doc || e.sent) && this.host.openSent
          ? button('open', () => this.host.openSent?.({ id: e.doc, sha256: e.sha256, run: e.run, file: e.sent, title: e.title }), { class: 'linkish', title: 'the document that was sent' })
          : '',
        el('div', { class: 'history-text', text }),
      ]));
    }
    if (!this.history) return;
    this.side.replaceChildren(...body);
    this.side.classList.remove('hidden');
  }

  // ---- zoom and pan ----

  private zoomBar(): HTMLElement {
    const centre = () => [this.viewport.clientWidth / 2, this.viewport.clientHeight / 2] as const;
    return el('div', { class: 'zoom-bar' }, [
      button('−', () => this.zoomBy(0.8, ...centre()), { title: 'zoom out (Ctrl+-, or Ctrl and scroll)' }),
      this.zoomLabel,
      button('+', () => this.zoomBy(1.25, ...centre()), { title: 'zoom in (Ctrl+=, or Ctrl and scroll)' }),
      button('⤢', () => this.fitAll(), { title: 'everything in view (Ctrl+0)' }),
    ]);
  }

  private apply(): void {
    const v = this.view;
    this.stage.style.transform = `translate(${v.x}px, ${v.y}px) scale(${v.zoom})`;
    this.viewport.style.backgroundSize = `${20 * v.zoom}px ${20 * v.zoom}px`;
    this.viewport.style.backgroundPosition = `${v.x}px ${v.y}px`;
    this.zoomLabel.textContent = `${Math.round(v.zoom * 100)}%`;
  }

  private fitAll(): void {
    const w = this.viewport.clientWidth;
    const h = this.viewport.clientHeight;
    if (!w || !h || !this.graph) return;
    this.fitPending = false;
    this.view = fit(w, h, this.drawing.w, this.drawing.h);
    this.apply();
  }

  private zoomBy(factor: number, px: number, py: number): void {
    this.view = zoomAt(this.view, factor, px, py);
    this.apply();
  }

  private wheel(e: WheelEvent): void {
    e.preventDefault();
    if (e.ctrlKey || e.metaKey) {
      const r = this.viewport.getBoundingClientRect();
      this.zoomBy(wheelZoomFactor(e.deltaY, e.deltaMode === 1), e.clientX - r.left, e.clientY - r.top);
    } else {
      this.view = { ...this.view, x: this.view.x - e.deltaX, y: this.view.y - e.deltaY };
      this.apply();
    }
  }

  private pan(): void {
    let from: { x: number; y: number; vx: number; vy: number } | null = null;
    this.viewport.addEventListener('pointerdown', (e) => {
      if (e.target !== this.viewport && e.target !== this.stage && e.target !== this.wires) return;
      from = { x: e.clientX, y: e.clientY, vx: this.view.x, vy: this.view.y };
      this.viewport.setPointerCapture(e.pointerId);
    });
    this.viewport.addEventListener('pointermove', (e) => {
      if (!from) return;
      this.view = { ...this.view, x: from.vx + e.clientX - from.x, y: from.vy + e.clientY - from.y };
      this.apply();
    });
    const end = () => (from = null);
    this.viewport.addEventListener('pointerup', end);
    this.viewport.addEventListener('pointercancel', end);
  }

  private key_(e: KeyboardEvent): void {
    if (e.key === 'Escape') {
      e.preventDefault();
      if (this.picked) {
        this.picked = null;
        this.redraw(true);
        this.drawSide();
      } else this.close();
      return;
    }
    if (!(e.ctrlKey || e.metaKey)) return;
    const [cx, cy] = [this.viewport.clientWidth / 2, this.viewport.clientHeight / 2];
    if (e.key === '=' || e.key === '+') this.zoomBy(1.25, cx, cy);
    else if (e.key === '-') this.zoomBy(0.8, cx, cy);
    else if (e.key === '0') this.fitAll();
    else return;
    e.preventDefault();
  }
}
