// The key bar's agent row: key sets per coding agent and how the set in front
// is chosen.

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

function digits(prefix: string, withHint: boolean): AgentKey[] {
  return ['1', '2', '3'].map((n) => ({
    label: n,
    bytes: [n],
    spoken: `"${n}"`,
    hint: withHint ? { en: `${prefix}: pick option ${n}`, ko: `${prefix}: ${n}번 선택` } : undefined,
  }));
}

const C = 'Claude Code';
const X = 'Codex';
const G = 'Gemini CLI';

export const AGENT_SETS: Record<AgentSet, AgentKey[]> = {
  claude: [
    { label: 'esc', bytes: [ESC], spoken: 'Esc', hint: { en: `${C}: interrupt, or close a dialog`, ko: `${C}: 중단, 또는 대화상자 닫기` } },
    { label: 'esc esc', bytes: [ESC, ESC], spoken: 'Esc Esc', hint: { en: `${C}: clear the draft, or rewind`, ko: `${C}: 입력 지우기, 또는 되감기` } },
    { label: '⇧tab', bytes: [ESC + '[Z'], spoken: 'Shift+Tab', hint: { en: `${C}: switch permission mode`, ko: `${C}: 권한 모드 전환` } },
    ...digits(C, true),
    { label: '^J', bytes: ['\n'], spoken: 'Ctrl+J', hint: { en: `${C}: new line without sending`, ko: `${C}: 보내지 않고 줄바꿈` } },
    { label: '^O', bytes: ['\x0f'], spoken: 'Ctrl+O', hint: { en: `${C}: transcript`, ko: `${C}: 전체 기록 보기` } },
    { label: '^B', bytes: ['\x02'], spoken: 'Ctrl+B', hint: { en: `${C}: run the task in the background (twice under tmux)`, ko: `${C}: 작업을 백그라운드로 (tmux에서는 두 번)` } },
    { label: '^T', bytes: ['\x14'], spoken: 'Ctrl+T', hint: { en: `${C}: show or hide the task list`, ko: `${C}: 할 일 목록 보이기/숨기기` } },
    { label: '^G', bytes: ['\x07'], spoken: 'Ctrl+G', hint: { en: `${C}: edit the prompt in $EDITOR`, ko: `${C}: 외부 편집기로 입력 편집` } },
  ],
  codex: [
    { label: 'esc', bytes: [ESC], spoken: 'Esc', hint: { en: `${X}: interrupt the turn, or decline`, ko: `${X}: 턴 중단, 또는 거절` } },
    { label: 'esc esc', bytes: [ESC, ESC], spoken: 'Esc Esc', hint: { en: `${X}: edit the previous message`, ko: `${X}: 이전 메시지 수정` } },
    { label: '⇧tab', bytes: [ESC + '[Z'], spoken: 'Shift+Tab', hint: { en: `${X}: switch collaboration mode (Plan)`, ko: `${X}: 협업 모드 전환 (Plan)` } },
    { label: '⇧←', bytes: [ESC + '[1;2D'], spoken: 'Shift+Left', hint: { en: `${X}: answer its questions (next question), or edit the last queued message`, ko: `${X}: 질문에 답하기 (다음 질문), 또는 대기 중인 마지막 메시지 수정` } },
    { label: '⇧→', bytes: [ESC + '[1;2C'], spoken: 'Shift+Right', hint: { en: `${X}: previous question, then back to the prompt`, ko: `${X}: 이전 질문, 그다음 입력창으로` } },
    ...digits(X, true),
    { label: '^J', bytes: ['\n'], spoken: 'Ctrl+J', hint: { en: `${X}: new line without sending`, ko: `${X}: 보내지 않고 줄바꿈` } },
    { label: '^T', bytes: ['\x14'], spoken: 'Ctrl+T', hint: { en: `${X}: transcript`, ko: `${X}: 전체 기록 보기` } },
    { label: '^G', bytes: ['\x07'], spoken: 'Ctrl+G', hint: { en: `${X}: edit the prompt in $EDITOR`, ko: `${X}: 외부 편집기로 입력 편집` } },
  ],
  gemini: [
    { label: 'esc', bytes: [ESC], spoken: 'Esc', hint: { en: `${G}: cancel, or close a dialog`, ko: `${G}: 취소, 또는 대화상자 닫기` } },
    { label: 'esc esc', bytes: [ESC, ESC], spoken: 'Esc Esc', hint: { en: `${G}: clear the input, or browse earlier turns`, ko: `${G}: 입력 지우기, 또는 이전 대화 보기` } },
    { label: '⇧tab', bytes: [ESC + '[Z'], spoken: 'Shift+Tab', hint: { en: `${G}: switch approval mode`, ko: `${G}: 승인 모드 전환` } },
    ...digits(G, true),
    { label: '^J', bytes: ['\n'], spoken: 'Ctrl+J', hint: { en: `${G}: new line without sending`, ko: `${G}: 보내지 않고 줄바꿈` } },
    { label: '^Y', bytes: ['\x19'], spoken: 'Ctrl+Y', hint: { en: `${G}: YOLO, approve every tool call`, ko: `${G}: YOLO, 모든 도구 실행 자동 승인` } },
    { label: '^T', bytes: ['\x14'], spoken: 'Ctrl+T', hint: { en: `${G}: show or hide the TODO list`, ko: `${G}: TODO 목록 보이기/숨기기` } },
    { label: '^O', bytes: ['\x0f'], spoken: 'Ctrl+O', hint: { en: `${G}: expand or collapse`, ko: `${G}: 펼치기/접기` } },
  ],
  generic: [
    { label: 'esc esc', bytes: [ESC, ESC], spoken: 'Esc Esc', hint: { en: 'Most agents: rewind or clear the input', ko: '대부분의 에이전트: 되감기 또는 입력 지우기' } },
    { label: '⇧tab', bytes: [ESC + '[Z'], spoken: 'Shift+Tab', hint: { en: 'Most agents: switch mode', ko: '대부분의 에이전트: 모드 전환' } },
    { label: '⇧←', bytes: [ESC + '[1;2D'], spoken: 'Shift+Left' },
    { label: '⇧→', bytes: [ESC + '[1;2C'], spoken: 'Shift+Right' },
    ...digits('', false),
    { label: '⌥⏎', bytes: [ESC + '\r'], spoken: 'Alt+Enter', hint: { en: 'Most agents and REPLs: new line without sending', ko: '대부분의 에이전트와 REPL: 보내지 않고 줄바꿈' } },
  ],
};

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

export interface WatchedPane {
  agent?: string;
  state?: string;
  pane?: number;
}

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
