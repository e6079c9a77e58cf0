import { describe, expect, it } from 'vitest';
import { applyAgentsEvent, type LiveAgents } from './livepanes';

type P = { id?: string; session?: string; state?: string };
type S = { name?: string };
type S2 = { name?: string; state?: string; done?: number; working?: number };
const start: LiveAgents<P, S> = { panes: [{ id: '%1', state: 'idle' }], sessions: [] };

describe('the agents kept by their stream', () => {
  it.each<[string, string, unknown, LiveAgents<P, S>]>([
    ['a snapshot gives every pane', 'snapshot', { panes: [{ id: '%2' }, null, 3], sessions: [{ name: 'w' }] }, { panes: [{ id: '%2' }], sessions: [{ name: 'w' }] }],
    ['a pane event replaces its pane', 'pane', { id: '%1', state: 'waiting' }, { panes: [{ id: '%1', state: 'waiting' }], sessions: [] }],
    ['and adds a new one', 'pane', { id: '%3' }, { panes: [{ id: '%1', state: 'idle' }, { id: '%3' }], sessions: [] }],
    ['a pane that went is removed', 'pane-removed', { id: '%1', session: 'w' }, { panes: [], sessions: [] }],
    ["the sessions' summaries", 'sessions', [{ name: 'w' }], { panes: [{ id: '%1', state: 'idle' }], sessions: [{ name: 'w' }] }],
  ])('%s', (_, event, data, want) => expect(applyAgentsEvent(start, event, data)).toEqual(want));

  // One session's change carries its name and what changed: the other
  // sessions and the summary's other keys stay as they were.
  const sessions: S2[] = [
    { name: 'a', state: 'working', done: 0, working: 2 },
    { name: 'b', state: 'working', done: 0, working: 1 },
    { state: 'idle', working: 3 },
  ];
  it.each<[string, unknown, S2[]]>([
    [
      'the named session takes what changed',
      { name: 'b', state: 'done', done: 1 },
      [sessions[0], { name: 'b', state: 'done', done: 1, working: 1 }, sessions[2]],
    ],
    ['the unnamed session is the one without a name', { name: '', working: 0 }, [sessions[0], sessions[1], { state: 'idle', working: 0, name: '' }]],
  ])('%s', (_, data, want) => {
    const next = applyAgentsEvent<P, S2>({ panes: [], sessions }, 'session', data);
    expect(next.sessions).toEqual(want);
    expect(sessions[1]).toEqual({ name: 'b', state: 'working', done: 0, working: 1 });
  });

  it.each([
    ['pane', { state: 'waiting' }],
    ['pane', null],
    ['pane-removed', { id: '%9' }],
    ['snapshot', 'x'],
    ['sessions', { name: 'w' }],
    ['session', { name: 'nowhere', state: 'done' }],
    ['session', { state: 'done' }],
    ['session', [{ name: 'w' }]],
    ['ping', {}],
  ])('%s %j changes nothing', (event, data) => expect(applyAgentsEvent(start, event, data)).toBe(start));
});
