// The panes of /api/agents kept current by the events of its stream
// (/api/agents/stream): a "snapshot" gives them all, a "pane" one pane as it
// is now, a "pane-removed" the id of one that went; "sessions" the sessions'
// summaries, "session" what changed in one session's summary (its `name` and
// the keys that changed). Pure: the page's AgentPanes holds the result.

export interface LivePane {
  id?: string;
  session?: string;
}

export interface LiveAgents<P extends LivePane, S> {
  panes: P[];
  sessions: S[];
}

const objects = <T>(v: unknown): T[] => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

// What the agents are after the event; the same object when the event
// changes nothing it knows of.
export function applyAgentsEvent<P extends LivePane, S>(now: LiveAgents<P, S>, event: string, data: unknown): LiveAgents<P, S> {
  const d = data && typeof data === 'object' ? (data as Record<string, unknown>) : null;
  switch (event) {
    case 'snapshot':
      return d ? { panes: objects<P>(d.panes), sessions: objects<S>(d.sessions) } : now;
    case 'pane': {
      if (!d || typeof d.id !== 'string') return now;
      const pane = d as P;
      const at = now.panes.findIndex((p) => p.id === pane.id);
      const panes = at < 0 ? [...now.panes, pane] : now.panes.map((p, i) => (i === at ? pane : p));
      return { ...now, panes };
    }
    case 'pane-removed': {
      if (!d || typeof d.id !== 'string') return now;
      const panes = now.panes.filter((p) => p.id !== d.id);
      return panes.length === now.panes.length ? now : { ...now, panes };
    }
    case 'sessions':
      return Array.isArray(data) ? { ...now, sessions: objects<S>(data) } : now;
    case 'session': {
      // An unnamed session's summary leaves its name out.
      if (!d || typeof d.name !== 'string') return now;
      const named = (s: S) => ((s as Record<string, unknown>).name ?? '') === d.name;
      const at = now.sessions.findIndex(named);
      if (at < 0) return now;
      const sessions = now.sessions.map((s, i) => (i === at ? ({ ...s, ...d } as S) : s));
      return { ...now, sessions };
    }
  }
  return now;
}
