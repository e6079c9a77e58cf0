// The agents chip and card's place on the page. The agents' code (agents.ts,
// with the graph's logic and the other machines' reader) comes once the
// share's graph holds a node, other machines' agents are to be read, or the
// chip or a link opens the graph. Until then the graph is empty, so the chip
// is the plain "◇ Agents" and no card shows, as that code would draw them;
// the graph is read here at the pace that code keeps for an empty one.

import { read, version, type VersionReply } from '../common/api';
import { el, toolButton } from '../common/dom';
import type { Agents, AgentsHost } from './agents';

// How often an empty graph is read again.
const EMPTY_GRAPH_MS = 5000;

// The session's graph as the share answers it, or null when it did not.
export async function readGraphAnswer(session: string): Promise<unknown> {
  const a = await read('/api/graph', { query: { session } });
  return a.ok && a.data ? a.data : null;
}

const holdsNodes = (data: unknown) => {
  const nodes = data && typeof data === 'object' ? (data as { nodes?: unknown }).nodes : undefined;
  return Array.isArray(nodes) && nodes.length > 0;
};

export class AgentsSlot {
  private readonly chip = toolButton('◇ Agents', () => void this.load().then((a) => a.openGraph(this.host.session, this.host.windowInFront())), {
    class: 'agents-chip hidden',
    title: "this window's agents and who they handed work to",
  });
  private readonly card = el('div', { class: 'agent-card hidden' });
  private v: VersionReply | null = null;
  private agents: Agents | null = null;
  private made: Promise<Agents> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: AgentsHost) {
    host.headSlot.prepend(this.chip);
    host.cardSlot.append(this.card);
  }

  async start(): Promise<void> {
    this.v = await version();
    if (!this.v?.graph) return;
    this.chip.classList.remove('hidden');
    this.host.addMachineLink('Agents', () => void this.load().then((a) => a.openGraph(undefined, undefined)));
    if (this.v.machineAgents && this.host.signedIn) {
      void this.load();
      return;
    }
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && !this.made) void this.poll();
    });
    void this.poll();
  }

  // The window in front changed.
  windowChanged(): void {
    this.agents?.windowChanged();
  }

  private async poll(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (document.visibilityState !== 'visible' || !this.host.session) return;
    const data = await readGraphAnswer(this.host.session);
    if (this.made) return;
    if (holdsNodes(data)) void this.load(data);
    else this.timer = setTimeout(() => void this.poll(), EMPTY_GRAPH_MS);
  }

  // first: the graph's answer that called for the code
  private load(first?: unknown): Promise<Agents> {
    this.made ??= import('./agents').then(({ Agents }) => {
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      const agents = new Agents(this.host, this.chip, this.card);
      if (this.v?.graph) agents.start(this.v, first);
      this.agents = agents;
      return agents;
    });
    return this.made;
  }
}
