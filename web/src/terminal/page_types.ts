// What the terminal page reads of its session from the share.

import type { Loose } from '../common/loose';
import type { AgentPane as AgentRecord, AgentsAnswer as AgentsRecord, SessionSummary } from '../wire/agents';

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
export type AgentPane = Loose<AgentRecord>;

// A session's summary in /api/agents: how many of its teams have ended.
export type SessionEnded = Loose<SessionSummary>;

// GET /api/agents: the hook sets, the panes and the sessions' summaries.
export type AgentsAnswer = Loose<AgentsRecord>;
