import { describe, expect, it } from 'vitest';
import { charBytes, specialBytes, type Modifiers, type SpecialKey } from './keys';

const E = '\x1b';

describe('key bar characters', () => {
  it.each<[string, Modifiers, string]>([
    ['a', {}, 'a'],
    ['a', { shift: true }, 'A'],
    ['ab', { shift: true }, 'ab'],
    ['c', { ctrl: true }, '\x03'],
    ['C', { ctrl: true }, '\x03'],
    ['@', { ctrl: true }, '\x00'],
    ['[', { ctrl: true }, E],
    ['_', { ctrl: true }, '\x1f'],
    [' ', { ctrl: true }, '\x00'],
    ['?', { ctrl: true }, '\x7f'],
    ['1', { ctrl: true }, '1'],
    ['x', { alt: true }, E + 'x'],
    ['c', { ctrl: true, alt: true }, E + '\x03'],
  ])('%j with %j', (ch, mods, want) => {
    expect(charBytes(ch, mods)).toBe(want);
  });
});

describe('key bar special keys', () => {
  it.each<[SpecialKey, Modifiers, boolean, string]>([
    ['Escape', {}, false, E],
    ['Tab', {}, false, '\t'],
    ['Tab', { shift: true }, false, E + '[Z'],
    ['Enter', {}, false, '\r'],
    ['Enter', { alt: true }, false, E + '\r'],
    ['Backspace', {}, false, '\x7f'],
    ['Backspace', { alt: true }, false, E + '\x7f'],
    ['Delete', {}, false, E + '[3~'],
    ['Insert', {}, false, E + '[2~'],
    ['PageUp', {}, false, E + '[5~'],
    ['PageDown', {}, false, E + '[6~'],
    ['F1', {}, false, E + 'OP'],
    ['F4', {}, false, E + 'OS'],
    ['F5', {}, false, E + '[15~'],
    ['F6', {}, false, E + '[17~'],
    ['F11', {}, false, E + '[23~'],
    ['F12', {}, false, E + '[24~'],
    ['Up', {}, false, E + '[A'],
    ['Up', {}, true, E + 'OA'],
    ['Home', {}, true, E + 'OH'],
    ['End', {}, false, E + '[F'],
    ['Left', { shift: true }, false, E + '[1;2D'],
    ['Up', { alt: true, shift: true }, true, E + '[1;4A'],
    ['Right', { ctrl: true }, false, E + '[1;5C'],
    ['Down', { ctrl: true, alt: true, shift: true }, false, E + '[1;8B'],
  ])('%s with %j (application cursor %s)', (key, mods, app, want) => {
    expect(specialBytes(key, mods, app)).toBe(want);
  });
});
