// What the terminal page reads of its session from the share.

import type { Loose } from '../common/loose';
import type { AgentPane as AgentRecord, AgentsAnswer as AgentsRecord, SessionSummary } from '../wire/agents';
import type { PaneListed } from '../wire/panes';
import type { WindowInfo as WindowRecord } from '../wire/windows';

// A window of the session, as /api/windows lists it.
export type WindowInfo = Loose<WindowRecord> & { index: number };

// A pane of a window, as /api/panes lists it.
export type PaneRow = Loose<PaneListed>;

// A pane of /api/agents.
export type AgentPane = Loose<AgentRecord>;

// A session's summary in /api/agents: how many of its teams have ended.
export type SessionEnded = Loose<SessionSummary>;

// GET /api/agents: the hook sets, the panes and the sessions' summaries.
export type AgentsAnswer = Loose<AgentsRecord>;
