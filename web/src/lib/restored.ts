// The texts of a window that was set up again after the multiplexer stopped:
// the banner over it and the windows sheet's mark, and which banners were
// closed. They come with the banner or the sheet; whether a window was set
// up again (isRestored) is in format.ts, which the page opens with.

// The banner over a window that was set up again after the multiplexer stopped.
export function restoredAgentName(agent: unknown): string {
  if (typeof agent !== 'string') return 'The agent';
  if (agent === 'claude' || agent === 'claude-code') return 'Claude Code';
  if (agent === 'codex') return 'Codex';
  if (agent === 'gemini') return 'Gemini';
  if (/^[A-Za-z0-9 .-]{1,32}$/.test(agent)) return agent;
  return 'The agent';
}

export function restoredClock(restored: unknown): string | null {
  if (typeof restored !== 'string' && typeof restored !== 'number') return null;
  if (typeof restored === 'string' && restored.trim() === '') return null;
  const d = typeof restored === 'number' ? new Date(restored) : new Date(restored.trim());
  if (Number.isNaN(d.getTime())) return null;
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function restoredText(w: { restored?: unknown; restoredAgent?: unknown }): string {
  const at = restoredClock(w.restored);
  let text = `tmux stopped and qv set this window up again${at ? ` at ${at}` : ''}. Nothing was run again.`;
  const a = w.restoredAgent;
  if (a !== undefined && a !== null && a !== '' && a !== false) {
    text += ` ${restoredAgentName(a)}'s resume line is typed at the prompt — press Enter to continue it.`;
  }
  return text;
}

export const RESTORED_SEEN_KEY = 'quorvel.restored.seen';

export function rememberSeen(list: unknown, key: string): string[] {
  const seen = Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
  const next = seen.filter((x) => x !== key);
  next.push(key);
  return next.slice(-50);
}
