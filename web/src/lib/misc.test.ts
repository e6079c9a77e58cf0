import { describe, expect, it } from 'vitest';
import { readConfig, offers } from './config';
import { DOWN_TEXT } from './downcard';
import { noPtyCard } from './nopty';
import { classifyLink, openModifier } from './links';

describe('page configuration', () => {
  it.each([['__QUORVEL_CONFIG__'], [null], [undefined], [[1, 2]], [42]])('%j reads as empty', (v) => {
    expect(readConfig(v)).toEqual({ actions: [], signOut: false });
  });

  it('keeps the known keys and drops ill-typed ones', () => {
    const c = readConfig({ session: 'work', build: 7, actions: ['next-window', 3], signOut: true, account: { who: 'a@b' }, scope: ['a'], note: 'n.md' });
    expect(c.session).toBe('work');
    expect(c.build).toBeUndefined();
    expect(c.scope).toBeUndefined();
    expect(c.note).toBe('n.md');
    expect(c.actions).toEqual(['next-window']);
    expect(c.signOut).toBe(true);
    expect(c.account).toEqual({ who: 'a@b' });
    expect(offers(c, 'next-window')).toBe(true);
    expect(offers(c, 'zoom')).toBe(false);
  });
});

describe('down card', () => {
  it('has a text per reason', () => {
    expect(Object.keys(DOWN_TEXT).sort()).toEqual(['machine', 'network', 'no-pty', 'signed-out', 'stopped', 'terminal']);
  });

  it.each([
    ['box', null, true, 'box is out of terminals', "No terminal is free on this computer. New windows can't open until some are freed.", false],
    ['', { used: 10, max: 10, ghosts: 0, ghostsAt: 5 }, true, 'This computer is out of terminals', '10 of 10 in use. Close some windows to free them.', true],
    ['box', { used: 250, max: 256, approx: true, ghosts: 4, ghostsAt: 5 }, true, 'box is out of terminals', "About 250 of 256 in use, 4 by ghost shells. New windows can't open until some are freed.", true],
    ['box', { used: 250, max: 256 }, false, 'box is out of terminals', "250 of 256 in use. New windows can't open until some are freed.", false],
  ])('no-pty card on %j with %j', (host, fig, offered, title, text, review) => {
    expect(noPtyCard(host, fig, offered)).toEqual({ title, text, reviewGhosts: review });
  });
});

describe('links', () => {
  it.each([
    ['https://example.com/a?b=1', { kind: 'open', url: 'https://example.com/a?b=1' }],
    ['http://x.test/', { kind: 'open', url: 'http://x.test/' }],
    ['mailto:a@b.c', { kind: 'blocked' }],
    ['javascript:alert(1)', { kind: 'blocked' }],
    ['JAVASCRIPT:alert(1)', { kind: 'blocked' }],
    ['data:text/html,<b>x</b>', { kind: 'blocked' }],
    ['file:///home/me/notes%20a.md', { kind: 'file', path: '/home/me/notes a.md' }],
    ['file://localhost/etc/hosts', { kind: 'file', path: '/etc/hosts' }],
    ['file://other/etc/hosts', { kind: 'blocked' }],
    ['not a url', { kind: 'blocked' }],
  ])('%s', (address, want) => {
    expect(classifyLink(address)).toEqual(want);
  });

  it('opens with ⌘ on Apple devices and Ctrl elsewhere', () => {
    expect(openModifier({ metaKey: true, ctrlKey: false }, true)).toBe(true);
    expect(openModifier({ metaKey: false, ctrlKey: true }, true)).toBe(false);
    expect(openModifier({ metaKey: false, ctrlKey: true }, false)).toBe(true);
  });
});
