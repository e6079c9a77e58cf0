// Who works for whom on the terminal page: the agents chip in the head, the
// agent card in a corner of the terminal, and the opening of the graph view.

import { errorOf, narrowed, read, send, type VersionReply } from '../common/api';
import { setToolText } from '../common/dom';
import { cardRows, chipText, graphKey, readGraph, safeLocation, type Graph, type GraphNode } from '../lib/agentgraph';
import type { ChatTarget, EmbeddedChat, GraphView } from './graph_view';
import { readGraphAnswer } from './agents_slot';
import { MachineReader } from './machine_reader';

export interface AgentsHost {
  session?: string;
  control?: string;
  signedIn: boolean;
  actionsOffered: boolean;
  windowInFront(): number | undefined;
  openPane(node: GraphNode): Promise<void>;
  flash(text: string): void;
  store: { get(key: string): string | null; set(key: string, value: string): void };
  headSlot: HTMLElement;
  cardSlot: HTMLElement;
  addMachineLink(label: string, open: () => void): void;
  openSent?(sent: { id?: string; sha256?: string; run?: string; file?: string; title?: string }): void;
  // a subagent's conversation in the chat; false when the chat cannot show it
  openSubagent?(parent: GraphNode, sub: GraphNode): boolean;
  // a conversation in the graph view's side panel
  chatPanel?(target: ChatTarget): EmbeddedChat | null;
}

// The chip and the card are the slot's (agents_slot.ts), which shows the
// chip and reads the graph until this code comes.
export class Agents {
  readonly reader = new MachineReader();
  private graph: Graph = { seq: 0, session: '', nodes: [], edges: [] };
  private key = '';
  private highlighted: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private v: VersionReply | null = null;
  private view: GraphView | null = null;
  private graphAsks = 0;
  private cardDraws = 0;
  private cardCode: typeof import('./agent_card') | null = null;
  draws = 0;

  constructor(
    private readonly host: AgentsHost,
    private readonly chip: HTMLElement,
    private readonly card: HTMLElement,
  ) {
    // presses on the card never reach the terminal under it
    for (const ev of ['pointerdown', 'mousedown', 'touchstart', 'wheel']) this.card.addEventListener(ev, (e) => e.stopPropagation());
    window.addEventListener('quorvel:card', () => this.draw());
  }

  // v: the share's version reply, which offers the graph; first: the graph's
  // answer the slot read last, drawn at once rather than asked again.
  start(v: VersionReply, first?: unknown): void {
    this.v = v;
    if (this.v.machineAgents && this.host.signedIn) {
      this.reader.listen(() => {
        this.key = '';
        void this.poll();
      });
      this.reader.start();
    }
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') void this.poll();
    });
    void this.poll(first);
  }

  // The window in front changed.
  windowChanged(): void {
    this.highlighted = null;
    this.key = '';
    this.draw();
    void this.poll();
  }

  private async poll(read?: unknown): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (document.visibilityState !== 'visible' || !this.host.session) return;
    const data = read ?? (await readGraphAnswer(this.host.session));
    if (data) {
      const g = this.reader.merge(readGraph(data));
      const rows = cardRows(g, this.host.windowInFront());
      if (rows.length > 1) await this.readActivePane();
      const key = graphKey(g) + '\n' + this.highlighted;
      this.graph = g;
      if (key !== this.key) {
        this.key = key;
        this.draw();
      }
    }
    if (!this.timer) this.timer = setTimeout(() => void this.poll(), this.graph.edges.length ? 2000 : 5000);
  }

  private async readActivePane(): Promise<void> {
    const w = this.host.windowInFront();
    if (w === undefined) return;
    const a = await read('/api/panes', { query: { session: this.host.session, window: w } }).then(narrowed<{ id?: string; active?: boolean }[]>());
    const active = a.ok && Array.isArray(a.data) ? a.data.find((p) => p && p.active && typeof p.id === 'string') : undefined;
    if (active?.id) this.highlighted = active.id;
  }

  private draw(): void {
    this.draws++;
    const c = chipText(this.graph);
    setToolText(this.chip, c.text);
    this.chip.classList.toggle('lit', c.lit);
    this.chip.classList.toggle('waiting', c.waiting);
    this.drawCard();
  }

  private drawCard(): void {
    const rows = cardRows(this.graph, this.host.windowInFront());
    const key = ++this.cardDraws;
    if (rows.length < 2 || this.host.store.get('quorvel.agentPeek') === 'off') {
      this.card.classList.add('hidden');
      return;
    }
    const draw = (m: typeof import('./agent_card')) => {
      if (key !== this.cardDraws) return; // a later drawing stands
      m.drawCard(this.card, rows, {
        store: this.host.store,
        highlighted: this.highlighted,
        readable: this.reader.readable,
        pick: (n) => void this.pick(n),
        redraw: () => this.drawCard(),
      });
    };
    // Once its code is here the card is drawn at once: a press on it
    // shows its effect in the same frame.
    if (this.cardCode) draw(this.cardCode);
    else
      void import('./agent_card').then((m) => {
        this.cardCode = m;
        draw(m);
      });
  }

  private async pick(n: GraphNode): Promise<void> {
    if (n.machineSlug) return this.openElsewhere(n);
    if (n.kind === 'pane') {
      this.highlighted = n.id;
      if (n.session && n.session !== this.host.session) {
        location.href = '/s/' + encodeURIComponent(n.session) + (n.window !== undefined ? `?w=${n.window}` : '');
        return;
      }
      await this.host.openPane(n);
      this.key = '';
      this.draw();
      return;
    }
    if (n.kind === 'subagent' && !this.v?.chatSubagents) {
      this.host.flash("this machine's qv does not read a subagent's conversation; qv upgrade there");
      return;
    }
    // the conversation views belong to the chat, which opens the parent pane here
    const parent = n.id.includes('/') ? this.graph.nodes.find((x) => x.id === n.id.slice(0, n.id.lastIndexOf('/'))) : undefined;
    if (parent && this.host.openSubagent?.(parent, n)) return;
    if (parent) await this.host.openPane(parent);
  }

  // A node of another machine opens there.
  async openElsewhere(n: GraphNode): Promise<void> {
    const name = n.machine || n.machineSlug || '';
    if (n.offlineSince !== undefined) {
      this.host.flash(`${name} is offline. Its agents open again when it reconnects.`);
      return;
    }
    const paneNode = n.kind === 'subagent' ? this.graph.nodes.find((x) => n.id.startsWith(x.id + '/')) ?? n : n;
    const a = await send(
      '/api/machines/open',
      'POST',
      { slug: n.machineSlug, session: paneNode.session ?? '', window: paneNode.window ?? null },
      { timeoutMs: 20000 },
    );
    if (a.status === 409) {
      this.host.flash(`${name} is offline. Its agents open again when it reconnects.`);
      return;
    }
    const to = a.ok ? safeLocation(a.data?.location, this.host.control, location.origin) : null;
    if (to) location.href = to;
    else this.host.flash(`Could not open ${name}: ${errorOf(a) || (a.ok ? 'no address to open' : `HTTP ${a.status}`)}`);
  }

  // The graph view's code is fetched when it first opens.
  openGraph(session: string | undefined, window: number | undefined): void {
    this.view?.close();
    this.view = null;
    const asked = ++this.graphAsks;
    void import('./graph_view').then(({ GraphView }) => {
      if (asked !== this.graphAsks) return; // another opening came after this one
      this.showGraph(GraphView, session, window);
    });
  }

  private showGraph(GraphView: typeof import('./graph_view').GraphView, session: string | undefined, window: number | undefined): void {
    this.view = new GraphView(
      {
        session,
        window,
        version: this.v,
        reader: this.reader,
        actionsOffered: this.host.actionsOffered,
        openPane: (n) => this.host.openPane(n),
        openElsewhere: (n) => this.openElsewhere(n),
        flash: (t) => this.host.flash(t),
        pageSession: this.host.session,
        openAll: () => this.openGraph(undefined, undefined),
        openSent: this.host.openSent,
        chatPanel: this.host.chatPanel,
      },
      () => (this.view = null),
    );
  }
}
