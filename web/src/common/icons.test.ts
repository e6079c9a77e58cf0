// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { iconButton, iconTextButton, iconTool, setToolText, toolButton } from './dom';
import { ICON_NAMES, glyphIcon, icon } from './icons';

// A character that only a symbol or emoji font draws: outside Latin-1 and
// neither a letter, a digit, punctuation nor a space.
const FONT_ONLY = /\p{Extended_Pictographic}|[^\u0000-\u00ff\p{L}\p{N}\p{P}\p{Z}]/u;

describe('icons', () => {
  it.each(ICON_NAMES)('%s is strokes of its own, without text', (name) => {
    const s = icon(name);
    expect(s.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect(s.getAttribute('viewBox')).toBe('0 0 16 16');
    expect(s.getAttribute('aria-hidden')).toBe('true');
    expect(s.querySelectorAll('path').length).toBeGreaterThan(0);
    expect(s.textContent).toBe('');
  });

  it('an icon button shows no character and is named by its title', () => {
    const b = iconButton('menu', () => {}, { title: 'windows', class: 'x' });
    expect(b.textContent).toBe('');
    expect(b.querySelector('svg.icon-menu')).not.toBeNull();
    expect(b.getAttribute('aria-label')).toBe('windows');
    const t = iconTextButton('settings', 'Settings', () => {});
    expect(t.textContent?.trim()).toBe('Settings');
    expect(t.querySelector('svg.icon-settings')).not.toBeNull();
  });

  it('a head tool is its icon and its word, or its icon alone', () => {
    const keys = iconTool('keys', 'Keys', () => {}, { title: 'the keys' });
    expect(keys.querySelector('svg.icon-keys')).not.toBeNull();
    expect(keys.querySelector('.tool-word')?.textContent).toBe(' Keys');
    expect(keys.getAttribute('aria-label')).toBe('Keys');
    const link = iconTool('link', '', () => {}, { title: "copy this session's link" });
    expect(link.textContent).toBe('');
    expect(link.querySelector('svg.icon-link')).not.toBeNull();
    expect(link.getAttribute('aria-label')).toBe("copy this session's link");
  });

  // The head's texts keep their glyphs ("◇ Agents 2", "⟳ update"): each is drawn as an icon.
  it.each(['◇ Agents 2', '± Changes', '✎ Compose', '⟳ update', '◇ Agents'])('"%s" draws no font glyph', (text) => {
    const b = toolButton(text, () => {});
    expect(FONT_ONLY.test(b.textContent ?? ''), b.textContent ?? '').toBe(false);
    expect(b.querySelector('svg.icon')).not.toBeNull();
    expect(b.getAttribute('aria-label')).toBe(text.slice(2));
  });

  it('a glyph without an icon stays text, and so does a plain label', () => {
    const b = toolButton('PTY 3/4', () => {});
    expect(b.textContent).toBe('PTY 3/4');
    setToolText(b, 'update');
    expect(b.textContent).toBe('update');
    expect(glyphIcon('x')).toBeNull();
  });
});
