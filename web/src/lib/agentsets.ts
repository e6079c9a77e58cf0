// The key bar's agent row: the key sets of the coding agents it knows by
// name. Fetched when the first of them is in front of the bar.

import { digits, GENERIC_KEYS, type AgentKey, type AgentSet } from './agentkeys';
import { ESC } from './keys';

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
  generic: GENERIC_KEYS,
};
