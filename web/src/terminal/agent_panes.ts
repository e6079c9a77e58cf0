// The agents in this session's panes, and the sessions whose watched
// teammates outlived their team, as /api/agents last said.

import { request } from '../common/api';
import type { AgentPane, AgentsAnswer, WindowInfo } from './page_types';

export class AgentPanes {
  private panes: AgentPane[] = [];
  private ended = new Set<string>();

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

  async refresh(): Promise<void> {
    const a = await request<AgentsAnswer>('/api/agents');
    const panes = a.ok && a.data && Array.isArray(a.data.panes) ? a.data.panes : [];
    this.ended = new Set(
      (a.ok && a.data && Array.isArray(a.data.sessions) ? a.data.sessions : [])
        .filter((x) => x && typeof x.name === 'string' && typeof x.teamEnded === 'number' && x.teamEnded > 0)
        .map((x) => x.name as string),
    );
    this.panes = panes.filter((p) => p && (!this.session || p.session === this.session));
    this.refreshed();
  }
}
