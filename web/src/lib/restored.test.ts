import { describe, expect, it } from 'vitest';
import { rememberSeen, restoredText } from './restored';

describe('restored windows', () => {
  it.each([
    [{ restored: '2026-01-02T10:07:00' }, 'tmux stopped and qv set this window up again at 10:07. Nothing was run again.'],
    [{ restored: 'garbage' }, 'tmux stopped and qv set this window up again. Nothing was run again.'],
    [
      { restored: 'garbage', restoredAgent: 'claude-code' },
      "tmux stopped and qv set this window up again. Nothing was run again. Claude Code's resume line is typed at the prompt — press Enter to continue it.",
    ],
    [{ restoredAgent: 'gemini' }, "Gemini's resume line"],
    [{ restoredAgent: 'My Agent 2.0' }, "My Agent 2.0's resume line"],
    [{ restoredAgent: '<b>x</b>' }, "The agent's resume line"],
    [{ restoredAgent: true }, "The agent's resume line"],
  ])('banner for %j', (w, want) => {
    expect(restoredText(w)).toContain(want);
  });

  it('remembers the last 50 dismissed banners', () => {
    let seen: string[] = [];
    for (let i = 0; i < 60; i++) seen = rememberSeen(seen, `s:${i}:t`);
    expect(seen).toHaveLength(50);
    expect(seen[0]).toBe('s:10:t');
    seen = rememberSeen(seen, 's:10:t');
    expect(seen[49]).toBe('s:10:t');
    expect(seen).toHaveLength(50);
    expect(rememberSeen('junk', 'a')).toEqual(['a']);
  });
});
