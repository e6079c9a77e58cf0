// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { viewportWidth } from '../common/dom';
import { KeyBar, type KeyBarHost } from './keybar';
import { KeyBarSlot } from './keybar_slot';

const host: KeyBarHost = {
  send: () => {},
  applicationCursor: () => false,
  offers: () => false,
  action: () => {},
  windowPicker: () => {},
  sessionPicker: () => {},
  paste: () => {},
  fontStep: () => {},
  muxLabel: 'tmux',
  store: null,
};

// The viewport `width` wide, with the page's content `content` wide: a
// phone's innerWidth then reads the content's width.
function viewport(width: number, content: number): void {
  Object.defineProperty(document.documentElement, 'clientWidth', { configurable: true, get: () => width });
  Object.defineProperty(window, 'innerWidth', { configurable: true, get: () => content });
}

const modifiers = (bar: HTMLElement) => [...bar.querySelectorAll('.key.mod')].map((b) => b.textContent);

afterEach(() => {
  delete (document.documentElement as { clientWidth?: number }).clientWidth;
  document.body.replaceChildren();
});

describe('the key bar words its modifiers for the viewport, not for what overflows it', () => {
  const cases: [string, number, number, string[]][] = [
    ['a phone with the terminal not yet fitted', 390, 640, ['⌃', '⌥']],
    ['a phone with the page fitted', 390, 390, ['⌃', '⌥']],
    ['a wider phone', 430, 430, ['ctrl', 'alt']],
    ['a wider phone with something overflowing', 430, 980, ['ctrl', 'alt']],
  ];
  it.each(cases)('%s', (_what, width, content, words) => {
    viewport(width, content);
    const bar = new KeyBar(host, true, document.createElement('button'));
    expect(modifiers(bar.element)).toEqual(words);
    // placed by its slot as the page opens, with its code at hand and the
    // width the page read as it opened
    const placed: HTMLElement[] = [];
    const slot = new KeyBarSlot(host, true, (b) => placed.push(b), KeyBar, viewportWidth());
    expect(modifiers(slot.element)).toEqual(words);
    expect(placed).toEqual([slot.element]);
  });
});
