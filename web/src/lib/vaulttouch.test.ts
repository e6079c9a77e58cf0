import { describe, expect, it } from 'vitest';
import { emptyHint, terminalAddress } from './vaulttouch';

describe('the vault on a touch screen', () => {
  it.each([
    [{ touch: true, drawer: true, notes: true }, '☰ opens the notes · + in it makes a new one'],
    [{ touch: true, drawer: true, notes: false }, 'No notes yet: ☰, then + makes one'],
    [{ touch: true, drawer: false, notes: true }, 'Tap a note to open it · + makes a new one'],
    [{ touch: false, drawer: false, notes: true }, 'Ctrl+K opens a note · + makes a new one'],
    [{ touch: false, drawer: false, notes: false }, 'No notes yet: + makes one'],
  ])('hints %j as "%s", with Ctrl+K only where there are keys', (o, want) => {
    expect(emptyHint(o)).toBe(want);
    if (o.touch) expect(emptyHint(o)).not.toContain('Ctrl');
  });

  it.each([
    ['https://calm.trycloudflare.com/s/work?w=2', '/s/work?w=2'],
    ['https://calm.trycloudflare.com/s/work?w=2#qv-pin=x', '/s/work?w=2'],
    ['https://calm.trycloudflare.com/sessions', '/sessions'],
    ['https://calm.trycloudflare.com/vault?mobile=1', '/'],
    ['https://elsewhere.example/s/work', '/'],
    ['', '/'],
    ['not an address', '/'],
  ])('goes back from a page opened from %j to %j', (referrer, want) => {
    expect(terminalAddress(referrer, 'https://calm.trycloudflare.com')).toBe(want);
  });
});
