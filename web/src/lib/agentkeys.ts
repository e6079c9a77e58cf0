// The key bar's agent row: the keys for any agent, and how the set in front
// is chosen.

import type { Loose } from '../common/loose';
import type { AgentPane } from '../wire/agents';
import { ESC } from './keys';

export type AgentSet = 'claude' | 'codex' | 'gemini' | 'generic';
export type AgentChoice = 'auto' | AgentSet;

export const AGENT_CHOICES: AgentChoice[] = ['auto', 'claude', 'codex', 'gemini', 'generic'];
export const AGENT_KEYS_KEY = 'quorvel.agentKeys';
export const AGENT_ROW_KEY = 'quorvel.agentRow';
export const MUX_ROW_KEY = 'quorvel.muxRow';

export const CHOICE_HINT = {
  en: "Each tap shows the next agent's keys: automatic, Claude Code, Codex, Gemini CLI, generic",
  ko: '누를 때마다 다음 에이전트의 키로: 자동, Claude Code, Codex, Gemini CLI, 일반',
};

export interface AgentKey {
  label: string;
  bytes: string[];
  spoken: string;
  hint?: { en: string; ko: string };
}

export function digits(prefix: string, withHint: boolean): AgentKey[] {
  return ['1', '2', '3'].map((n) => ({
    label: n,
    bytes: [n],
    spoken: `"${n}"`,
    hint: withHint ? { en: `${prefix}: pick option ${n}`, ko: `${prefix}: ${n}번 선택` } : undefined,
  }));
}

// The keys of an agent the page does not know; the named agents' sets are in
// agentsets.ts, fetched when one of them is first in front.
export const GENERIC_KEYS: AgentKey[] = [
  { label: 'esc esc', bytes: [ESC, ESC], spoken: 'Esc Esc', hint: { en: 'Most agents: rewind or clear the input', ko: '대부분의 에이전트: 되감기 또는 입력 지우기' } },
  { label: '⇧tab', bytes: [ESC + '[Z'], spoken: 'Shift+Tab', hint: { en: 'Most agents: switch mode', ko: '대부분의 에이전트: 모드 전환' } },
  { label: '⇧←', bytes: [ESC + '[1;2D'], spoken: 'Shift+Left' },
  { label: '⇧→', bytes: [ESC + '[1;2C'], spoken: 'Shift+Right' },
  ...digits('', false),
  { label: '⌥⏎', bytes: [ESC + '\r'], spoken: 'Alt+Enter', hint: { en: 'Most agents and REPLs: new line without sending', ko: '대부분의 에이전트와 REPL: 보내지 않고 줄바꿈' } },
];

export function keyDescription(key: AgentKey, korean: boolean): string {
  const base = `${key.label} — ${key.spoken}`;
  return key.hint ? `${base} · ${korean ? key.hint.ko : key.hint.en}` : base;
}

export function nextChoice(c: AgentChoice): AgentChoice {
  return AGENT_CHOICES[(AGENT_CHOICES.indexOf(c) + 1) % AGENT_CHOICES.length];
}

export function readChoice(v: string | null): AgentChoice {
  return AGENT_CHOICES.includes(v as AgentChoice) ? (v as AgentChoice) : 'auto';
}

export function setLabel(set: AgentSet): string {
  return (set === 'generic' ? 'agent' : set) + ' ▾';
}

const STATE_ORDER = ['waiting', 'error', 'working', 'done', 'idle', 'unknown'];

export type WatchedPane = Loose<AgentPane>;

// Reads a program name by its last path part.
export function agentOfName(name: string | undefined): AgentSet | null {
  if (!name) return null;
  const last = name.trim().split(/[\\/]/).pop()?.toLowerCase() ?? '';
  if (last === 'claude' || last.startsWith('claude-')) return 'claude';
  if (last === 'codex' || last.startsWith('codex-')) return 'codex';
  if (last === 'gemini' || last === 'googlegemini') return 'gemini';
  return null;
}

// The set that follows the window in front.
export function autoSet(panes: WatchedPane[], command?: string, titleOrIcon?: string[]): AgentSet {
  const known = panes.filter((p) => p.agent === 'claude' || p.agent === 'codex' || p.agent === 'gemini');
  if (known.length) {
    const rank = (s?: string) => {
      const i = STATE_ORDER.indexOf(s ?? '');
      return i < 0 ? STATE_ORDER.length : i;
    };
    known.sort((a, b) => rank(a.state) - rank(b.state) || (a.pane ?? 0) - (b.pane ?? 0));
    return known[0].agent as AgentSet;
  }
  const byCommand = agentOfName(command);
  if (byCommand) return byCommand;
  for (const t of titleOrIcon ?? []) {
    const a = agentOfName(t);
    if (a) return a;
  }
  return 'generic';
}

// Shown unless stored hidden; without a stored choice, for every set but generic.
export function agentRowShown(stored: string | null, set: AgentSet): boolean {
  if (stored === '0' || stored === 'false' || stored === 'hidden') return false;
  if (stored === '1' || stored === 'true' || stored === 'shown') return true;
  return set !== 'generic';
}
