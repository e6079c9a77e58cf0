// The agents in this session's panes, and the sessions whose watched
// teammates outlived their team: kept current by the share's agents stream
// as each change happens, and read whole from /api/agents by the page's
// pane-state loop (the fallback while the stream is down).

import { read } from '../common/api';
import { applyAgentsEvent, type LiveAgents } from '../lib/livepanes';
import { browserStream, type LiveStream } from '../lib/stream';
import type { AgentPane, SessionEnded, WindowInfo } from './page_types';

export class AgentPanes {
  private agents: LiveAgents<AgentPane, SessionEnded> = { panes: [], sessions: [] };
  private panes: AgentPane[] = [];
  private ended = new Set<string>();
  private stream: LiveStream | null = null;

  constructor(
    private readonly session: string | undefined,
    private readonly refreshed: () => void,
  ) {}

  get endedTeams(): Set<string> {
    return this.ended;
  }

  get all(): AgentPane[] {
    return this.panes;
  }

  ofWindow(w: WindowInfo): AgentPane[] {
    return this.panes.filter((p) => p.window === w.index);
  }

  // Follows the agents stream from now on.
  live(): void {
    if (this.stream) return;
    const s = (this.stream = browserStream('/api/agents/stream'));
    for (const event of ['snapshot', 'pane', 'pane-removed', 'sessions', 'session'])
      s.on(event, (data) => {
        let parsed: unknown = null;
        try {
          parsed = data ? JSON.parse(data) : null;
        } catch {
          return;
        }
        const next = applyAgentsEvent(this.agents, event, parsed);
        if (next !== this.agents) this.take(next);
      });
    s.start();
  }

  async refresh(): Promise<void> {
    const a = await read('/api/agents');
    if (!a.ok || !a.data) return this.take({ panes: [], sessions: [] });
    this.take(applyAgentsEvent(this.agents, 'snapshot', a.data));
  }

  private take(agents: LiveAgents<AgentPane, SessionEnded>): void {
    this.agents = agents;
    this.ended = new Set(
      agents.sessions.filter((x) => typeof x.name === 'string' && typeof x.teamEnded === 'number' && x.teamEnded > 0).map((x) => x.name as string),
    );
    this.panes = agents.panes.filter((p) => !this.session || p.session === this.session);
    this.refreshed();
  }
}
