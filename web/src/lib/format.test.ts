import { describe, expect, it } from 'vitest';
import { age, isRestored, pageTitle, sessionMeta, updateState, STALE_TEXT } from './format';

const now = 1_700_000_000_000;
const sec = now / 1000;

describe('texts', () => {
  it.each([
    [sec - 5, 'just now'],
    [sec + 30, 'just now'],
    [sec - 59, 'just now'],
    [sec - 60, '1m ago'],
    [sec - 3599, '59m ago'],
    [sec - 3600, '1h ago'],
    [sec - 86399, '23h ago'],
    [sec - 86400 * 3, '3d ago'],
  ])('age of %d', (created, want) => {
    expect(age(created, now)).toBe(want);
  });

  it('describes a session row, leaving out empty parts', () => {
    expect(sessionMeta({ name: 'a', windows: 1, currentWindow: 'vim', created: sec - 120 }, now)).toBe('1 window · vim · 2m ago');
    expect(sessionMeta({ name: 'a', windows: 3 }, now)).toBe('3 windows');
    expect(sessionMeta({ name: 'a' }, now)).toBe('');
  });

  it.each([
    [{ session: 'work', windowName: 'vim', host: 'box' }, 'vim · work · box'],
    [{ session: 'work', windowIndex: 2, host: 'box' }, 'window 2 · work · box'],
    [{ session: 'work' }, 'work'],
    [{ terminalTitle: 'top', configTitle: 'T', host: 'box' }, 'top · box'],
    [{ configTitle: 'T' }, 'T'],
    [{}, 'quorvel-tunnel'],
  ])('page title of %j', (p, want) => {
    expect(pageTitle(p)).toBe(want);
  });

  it.each([
    ['abc', { build: 'def', staleServer: false }, 'update'],
    ['abc', { build: 'def', staleServer: true }, 'stale'],
    ['abc', { build: 'abc' }, 'none'],
    [undefined, { build: 'def' }, 'none'],
    ['abc', null, 'none'],
  ])('page build %j, reply %j: %s', (build, reply, want) => {
    expect(updateState(build, reply).kind).toBe(want);
  });

  it('words the stale warning', () => {
    expect(STALE_TEXT).toBe('Server is running older code — restart quorvel-tunnel');
  });
});

describe('restored windows', () => {
  it.each([
    [{ restored: '' }, false],
    [{ restored: '  ' }, false],
    [{}, false],
    [{ restored: '2026-01-02T10:07:00' }, true],
    [{ restoredAgent: 'codex' }, true],
  ])('%j is restored: %s', (w, want) => {
    expect(isRestored(w)).toBe(want);
  });
});
