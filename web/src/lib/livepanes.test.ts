import { describe, expect, it } from 'vitest';
import { applyAgentsEvent, type LiveAgents } from './livepanes';

type P = { id?: string; session?: string; state?: string };
type S = { name?: string };
const start: LiveAgents<P, S> = { panes: [{ id: '%1', state: 'idle' }], sessions: [] };

describe('the agents kept by their stream', () => {
  it.each<[string, string, unknown, LiveAgents<P, S>]>([
    ['a snapshot gives every pane', 'snapshot', { panes: [{ id: '%2' }, null, 3], sessions: [{ name: 'w' }] }, { panes: [{ id: '%2' }], sessions: [{ name: 'w' }] }],
    ['a pane event replaces its pane', 'pane', { id: '%1', state: 'waiting' }, { panes: [{ id: '%1', state: 'waiting' }], sessions: [] }],
    ['and adds a new one', 'pane', { id: '%3' }, { panes: [{ id: '%1', state: 'idle' }, { id: '%3' }], sessions: [] }],
    ['a pane that went is removed', 'pane-removed', { id: '%1', session: 'w' }, { panes: [], sessions: [] }],
    ["the sessions' summaries", 'sessions', [{ name: 'w' }], { panes: [{ id: '%1', state: 'idle' }], sessions: [{ name: 'w' }] }],
  ])('%s', (_, event, data, want) => expect(applyAgentsEvent(start, event, data)).toEqual(want));

  it.each([
    ['pane', { state: 'waiting' }],
    ['pane', null],
    ['pane-removed', { id: '%9' }],
    ['snapshot', 'x'],
    ['sessions', { name: 'w' }],
    ['ping', {}],
  ])('%s %j changes nothing', (event, data) => expect(applyAgentsEvent(start, event, data)).toBe(start));
});
