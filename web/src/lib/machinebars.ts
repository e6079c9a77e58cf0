// The texts of what the machine views draw only once an answer calls for it
// (terminal/machine_bars.ts): the usage guard chip of a guard that is on,
// and the hooks bar's.

import { nums, type Guard, type GuardAgent } from './machine';
import { agentName, usageName } from './words';

const pct = (f: number | null | undefined) => (nums(f) ? Math.round(f * 100) : 0);
const guardName = (a: GuardAgent) => {
  const n = usageName(a.agent ?? '') || 'agent';
  return a.profile ? `${n} (${a.profile})` : n;
};

export function guardChip(g: Guard | null | undefined): { text: string; title: string } | null {
  if (!g?.on) return null;
  const agents = (g.agents ?? []).filter((a) => a && typeof a === 'object');
  const lines = ['Usage guard on: a loop is stopped when the weekly limit runs faster than the week.'];
  for (const a of agents) {
    const name = guardName(a);
    let line =
      a.state === 'stop'
        ? `${name}: would stop. ${a.reason ?? ''}`.trim()
        : a.state === 'go'
          ? `${name}: goes on, ${pct(a.left)}% of the week left with ${pct(a.timeLeft)}% of its time`
          : `${name}: no data (${a.reason || 'no reading'}), a loop goes on`;
    if (!a.guarded) line += `. ${name} does not stop for a Stop hook: not guarded`;
    lines.push(line);
  }
  lines.push('Settings turns it off.');
  const guarded = agents.filter((a) => a.guarded);
  const stop = guarded.find((a) => a.state === 'stop');
  const going = guarded.filter((a) => a.state === 'go');
  let text: string;
  if (stop) text = `guard: stop · ${guardName(stop)} ${pct(stop.left)}% left`;
  else if (!guarded.length) text = 'guard: nothing guarded';
  else if (!going.length) text = 'guard: no data';
  else {
    text = `guard ${Math.min(...going.map((a) => pct(a.left)))}%`;
    if (guarded.some((a) => a.state !== 'go')) text += ' · no data';
  }
  return { text, title: lines.join('\n') };
}

export const HOOKS_TEXT = {
  en: { head: "Agent hooks aren't fully installed", install: 'Install', never: "Don't ask again", close: 'Close', installing: 'Installing…' },
  ko: { head: '에이전트 훅이 모두 설치되지 않았습니다', install: '설치', never: '다시 묻지 않기', close: '닫기', installing: '설치 중…' },
};

export function hooksInstalled(agent: string): string {
  return `Agent hooks installed. Restart ${agentName(agent)}, or open /hooks in it, for running sessions to pick this up.`;
}
