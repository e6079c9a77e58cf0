// What the terminal page reads of its session from the share.

import type { GroupPane } from '../lib/agentgroups';
import type { WatchedPane } from '../lib/agentkeys';

// A window of the session, as /api/windows lists it.
export interface WindowInfo {
  index: number;
  id?: string;
  name?: string;
  active?: boolean;
  width?: number;
  panes?: number;
  zoomed?: boolean;
  icon?: string;
  command?: string;
  restored?: unknown;
  restoredAgent?: unknown;
}

// A pane of a window, as /api/panes lists it.
export interface PaneRow {
  window?: number;
  windowId?: string;
  windowName?: string;
  index?: number;
  id?: string;
  active?: boolean;
  command?: string;
  agent?: string;
  state?: string;
  title?: string;
}

// A pane of /api/agents.
export interface AgentPane extends WatchedPane, GroupPane {
  id?: string;
  session?: string;
  window?: number;
  pane?: number;
}

// A session's summary in /api/agents: how many of its teams have ended.
export interface SessionEnded {
  name?: string;
  teamEnded?: number;
}

// GET /api/agents: the hook sets, the panes and the sessions' summaries.
export interface AgentsAnswer {
  hookSets?: unknown;
  panes?: AgentPane[];
  sessions?: SessionEnded[];
}
