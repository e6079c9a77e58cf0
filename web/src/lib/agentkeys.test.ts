import { describe, expect, it } from 'vitest';
import { agentOfName, agentRowShown, autoSet, keyDescription, nextChoice, readChoice, setLabel } from './agentkeys';
import { AGENT_SETS } from './agentsets';

describe('agent keys', () => {
  it('cycles through the choices', () => {
    const seen = [readChoice(null)];
    for (let i = 0; i < 5; i++) seen.push(nextChoice(seen[seen.length - 1]));
    expect(seen).toEqual(['auto', 'claude', 'codex', 'gemini', 'generic', 'auto']);
    expect(readChoice('bogus')).toBe('auto');
  });

  it('picks the set of the most urgent agent pane, then by pane index', () => {
    expect(
      autoSet([
        { agent: 'claude', state: 'idle', pane: 0 },
        { agent: 'codex', state: 'waiting', pane: 2 },
        { agent: 'gemini', state: 'waiting', pane: 1 },
        { agent: 'opencode', state: 'waiting', pane: 0 },
      ]),
    ).toBe('gemini');
    expect(autoSet([{ agent: 'codex', state: 'odd' }, { agent: 'claude', state: 'unknown' }])).toBe('claude');
  });

  it.each([
    ['/usr/local/bin/claude', 'claude'],
    ['claude-code', 'claude'],
    ['codex-cli', 'codex'],
    ['gemini', 'gemini'],
    ['googlegemini', 'gemini'],
    ['gemini-x', null],
    ['bash', null],
  ])('reads %j as %j', (name, want) => {
    expect(agentOfName(name)).toBe(want);
  });

  it('falls back to the command, then the title, then generic', () => {
    expect(autoSet([], 'codex', ['claude'])).toBe('codex');
    expect(autoSet([], 'bash', ['x', 'claude'])).toBe('claude');
    expect(autoSet([], 'bash', ['vim'])).toBe('generic');
  });

  it('describes keys in English or Korean', () => {
    const esc = AGENT_SETS.claude[0];
    expect(keyDescription(esc, false)).toBe('esc — Esc · Claude Code: interrupt, or close a dialog');
    expect(keyDescription(esc, true)).toBe('esc — Esc · Claude Code: 중단, 또는 대화상자 닫기');
    const one = AGENT_SETS.codex.find((k) => k.label === '1')!;
    expect(keyDescription(one, false)).toBe('1 — "1" · Codex: pick option 1');
    const plainTwo = AGENT_SETS.generic.find((k) => k.label === '2')!;
    expect(keyDescription(plainTwo, false)).toBe('2 — "2"');
  });

  it('labels and shows the row', () => {
    expect(setLabel('generic')).toBe('agent ▾');
    expect(setLabel('codex')).toBe('codex ▾');
    expect(agentRowShown(null, 'generic')).toBe(false);
    expect(agentRowShown(null, 'claude')).toBe(true);
    expect(agentRowShown('0', 'claude')).toBe(false);
    expect(agentRowShown('1', 'generic')).toBe(true);
  });

  it('sends esc esc as two strings', () => {
    expect(AGENT_SETS.claude[1].bytes).toEqual(['\x1b', '\x1b']);
  });
});
