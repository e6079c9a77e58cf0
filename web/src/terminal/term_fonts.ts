// The terminal's font and options from the settings: a touch device's own
// size, the size that makes a wider window fit, and the line height measured
// as the terminal measures it.

import type { ITerminalOptions } from '@xterm/xterm';
import { el } from '../common/dom';
import type { KeyValueStore } from '../lib/clientid';
import { lineHeightRatio, type TerminalSettings } from '../lib/settings';
import { fontStack, themeFor } from './themes';

const TOUCH_FONT_KEY = 'quorvel.fontSize';

export class TermFonts {
  // While the window in front is wider in columns than the terminal, a smaller
  // font (down to 8 px) makes it fit; the chosen size comes back once it fits.
  fitFontSize: number | null = null;
  private measureCanvas: OffscreenCanvasRenderingContext2D | null | undefined;
  private measured: { font: string; width: number; height: number } | null = null;

  constructor(
    private readonly store: KeyValueStore | null,
    // a touch device keeps its own font size in this browser, apart from the
    // settings that go to the account
    readonly touchDevice: boolean,
    private readonly prefersLight: () => boolean,
  ) {}

  touchFontSize(): number | null {
    const n = Number(this.store?.getItem(TOUCH_FONT_KEY) ?? NaN);
    return Number.isInteger(n) && n >= 8 && n <= 28 ? n : null;
  }

  // The size the user chose, before any fitting.
  chosenSize(s: TerminalSettings): number {
    return (this.touchDevice ? this.touchFontSize() : null) ?? s.fontSize;
  }

  keepTouchSize(size: number): void {
    try {
      this.store?.setItem(TOUCH_FONT_KEY, String(size));
    } catch {
      // for this page only
    }
  }

  options(s: TerminalSettings, lineHeight: number): ITerminalOptions {
    const chosen = Math.min(28, Math.max(8, this.chosenSize(s)));
    const fontSize = this.fitFontSize !== null ? Math.min(chosen, this.fitFontSize) : chosen;
    const fontFamily = fontStack(s.fontFamily);
    return {
      fontFamily,
      fontSize,
      lineHeight: lineHeightRatio(fontSize, lineHeight, this.naturalHeight(fontFamily, fontSize), window.devicePixelRatio || 1),
      cursorStyle: s.cursor === 'beam' ? 'bar' : s.cursor,
      cursorBlink: s.cursorBlink,
      scrollback: s.scrollback,
      macOptionIsMeta: s.optionAsMeta,
      theme: themeFor(s, this.prefersLight()),
    };
  }

  // The font's "W" at a size, as the terminal measures it: its advance and
  // its ascent plus descent, in CSS px; null when a canvas cannot tell. The
  // line height and the size told before the terminal is built share it.
  measure(family: string, size: number): { width: number; height: number } | null {
    if (this.measureCanvas === undefined) {
      try {
        this.measureCanvas = new OffscreenCanvas(10, 10).getContext('2d');
      } catch {
        this.measureCanvas = null;
      }
    }
    if (!this.measureCanvas) return null;
    const font = `${size}px ${family}`;
    if (this.measured?.font !== font) {
      this.measureCanvas.font = font;
      const m = this.measureCanvas.measureText('W');
      this.measured = { font, width: m.width, height: m.fontBoundingBoxAscent + m.fontBoundingBoxDescent };
    }
    const { width, height } = this.measured;
    return width > 0 && height > 0 ? { width, height } : null;
  }

  // The font's natural line height at a size (ascent and descent of "W"), in
  // CSS px; 0 when it cannot tell.
  private naturalHeight(family: string, size: number): number {
    const m = this.measure(family, size);
    if (m) return m.height;
    const probe = el('span', { text: 'W', 'aria-hidden': 'true' });
    probe.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font-family:${family};font-size:${size}px`;
    document.body.append(probe);
    const h = probe.offsetHeight;
    probe.remove();
    return h;
  }
}
