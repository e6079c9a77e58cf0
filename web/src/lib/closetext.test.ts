import { describe, expect, it } from 'vitest';
import { closeText, closeTitle, isShell, joinList, type ClosePreview } from './closetext';

const win = (running: ClosePreview['windows'] extends (infer W)[] | null | undefined ? W : never) => running;

describe('close confirmation', () => {
  it('titles windows and sessions', () => {
    expect(closeTitle({ kind: 'window', name: 'build', index: 2 })).toBe("Close window 'build'?");
    expect(closeTitle({ kind: 'window', name: '', index: 2 })).toBe("Close window 'window 2'?");
    expect(closeTitle({ kind: 'session', name: 'work' })).toBe("Close session 'work'?");
  });

  it.each([
    ['bash', true],
    ['/bin/zsh', true],
    ['-bash', true],
    ['PWSH.EXE', true],
    ['C:\\Windows\\cmd.exe', true],
    ['', true],
    [undefined, true],
    ['vim', false],
    ['node', false],
  ])('%j is a shell: %s', (cmd, want) => {
    expect(isShell(cmd)).toBe(want);
  });

  it('joins lists', () => {
    expect(joinList(['a'])).toBe('a');
    expect(joinList(['a', 'b'])).toBe('a and b');
    expect(joinList(['a', 'b', 'c'])).toBe('a, b and c');
  });

  const window = (running: { command?: string; agent?: string; state?: string }[], panes = 1) =>
    win({ id: '@1', index: 1, name: 'w', panes, running });

  it.each<[string, ClosePreview, string]>([
    ['a window with only shells', { clients: 1, windows: [window([{ command: 'bash' }])] }, 'Its shell will exit.'],
    ['a window with three shells', { clients: 1, windows: [window([], 3)] }, 'Its 3 shells will exit.'],
    [
      'a waiting agent and a program',
      { clients: 1, windows: [window([{ agent: 'claude', state: 'waiting', command: 'claude' }, { command: 'vim' }])] },
      'Claude Code is waiting for you in this window. vim is running too. Closing stops it.',
    ],
    [
      'programs without an agent',
      { clients: 1, windows: [window([{ command: 'vim' }, { command: '/usr/bin/node' }, { command: 'vim' }])] },
      'vim and node are still running in this window. Closing stops them.',
    ],
    [
      'an agent named once per state',
      {
        clients: 1,
        windows: [
          window([
            { agent: 'codex', state: 'working' },
            { agent: 'codex', state: 'working' },
            { agent: 'codex', state: 'waiting' },
          ]),
        ],
      },
      'Codex is working in this window. Codex is waiting for you in this window.',
    ],
    [
      'another device',
      { clients: 2, windows: [window([{ command: 'bash' }])] },
      'Its shell will exit. It is also open on another device.',
    ],
  ])('window: %s', (_name, preview, want) => {
    expect(closeText({ kind: 'window', name: 'w', index: 1 }, preview, 1)).toBe("Close window 'w'?\n\n" + want);
  });

  it.each<[string, ClosePreview, string]>([
    ['one window, nothing running', { clients: 0, windows: [window([])] }, 'Its window and shell will exit.'],
    ['three windows, nothing running', { clients: 0, windows: [window([]), window([]), window([])] }, 'Its 3 windows and their shells will exit.'],
    [
      'programs in some windows',
      { clients: 0, windows: [window([{ command: 'htop' }]), window([]), window([{ command: 'vim' }, { agent: 'gemini', state: 'idle' }])] },
      '3 windows, 2 with programs running: htop, vim and Gemini CLI. Closing stops them.',
    ],
    [
      'an agent working in the session',
      { clients: 0, windows: [window([{ agent: 'kimi', state: 'working' }])] },
      'Kimi Code is working in this session.',
    ],
  ])('session: %s', (_name, preview, want) => {
    expect(closeText({ kind: 'session', name: 's' }, preview, 0)).toBe("Close session 's'?\n\n" + want);
  });

  it('says what it cannot know without a preview', () => {
    const unknown = "qv on this machine can't say what is running. Anything still running stops.";
    expect(closeText({ kind: 'session', name: 's' }, null, 0, 1)).toBe(`Close session 's'?\n\nIts window closes. ${unknown}`);
    expect(closeText({ kind: 'session', name: 's' }, null, 0, 4)).toBe(`Close session 's'?\n\nIts 4 windows close. ${unknown}`);
    expect(closeText({ kind: 'window', name: '', index: 3 }, null, 1)).toBe(`Close window 'window 3'?\n\n${unknown}`);
  });
});
