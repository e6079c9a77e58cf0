// The page's xterm: its fonts and theme, its size in the box it fills, the
// links it shows, and the font size chosen by keys, sheet or pinch.

import { FitAddon } from '@xterm/addon-fit';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import { once } from '../common/once';
import { fitFontSize, ownSize } from '../lib/fitfont';
import { gridSize } from '../lib/gridsize';
import { WEB_LINK } from '../lib/links';
import type { TerminalSettings } from '../lib/settings';
import { shownTheme, uiColors } from '../lib/themes';
import type { AccountSettings } from './account_settings';
import type { TermFonts } from './term_fonts';

export interface TermViewHost {
  prefs: AccountSettings;
  fonts: TermFonts;
  touch: boolean;
  prefersLight(): boolean;
  renderer: string;
  followLink(e: MouseEvent, uri: string, marked: boolean): void;
  status(text: string): void;
  // the terminal's screen was built in its box
  opened(): void;
}

export class TermView {
  readonly term: Terminal;
  private readonly fit = new FitAddon();
  // no font of the page's own still loading: the line height is measured
  // from the start, rather than once more after the terminal is drawn
  private fontsReady = !document.fonts || document.fonts.status === 'loaded';
  private pinchBase = 0;
  // the columns reported at a smaller font that the page's typing gave back
  private given: number | undefined;
  // a zoom or another screen changes the device pixels a row takes
  private shownRatio = window.devicePixelRatio;
  private markAttached: () => void = () => {};
  // The client's own view of the session (the multiplexer makes it as the
  // terminal attaches) exists once the terminal's first output has come.
  readonly attached = new Promise<void>((resolve) => (this.markAttached = resolve));
  // The terminal's screen is built in its box once the share has been told
  // its size (worked out beforehand, see size()), or a moment after the page
  // is, whichever comes first: the share's first output then comes while the
  // terminal is built, rather than after.
  private isOpen = false;
  private markOpen: () => void = () => {};
  readonly opened = new Promise<void>((resolve) => (this.markOpen = resolve));
  private planned: { columns: number; rows: number } | null = null;

  constructor(
    readonly element: HTMLElement,
    private readonly h: TermViewHost,
  ) {
    const termEl = element;
    this.term = new Terminal({
      ...h.fonts.options(h.prefs.current, this.fontsReady ? h.prefs.current.lineHeight : 1.1),
      allowProposedApi: false,
      linkHandler: {
        // hyperlinks that a program marks (OSC 8); the scheme is checked on click
        activate: (e, uri) => h.followLink(e, uri, true),
        hover: (_e, uri) => (termEl.title = uri),
        leave: () => termEl.removeAttribute('title'),
        allowNonHttpProtocols: true,
      },
    });
    const term = this.term;
    term.loadAddon(this.fit);
    // addresses in the text show as links under the pointer: their code
    // comes with the first move or touch on the terminal (a tap on one opens
    // nothing, and a touch screen shows no title)
    for (const first of ['pointermove', 'pointerdown'] as const) termEl.addEventListener(first, () => void this.webLinks(), { once: true });

    // the GPU renderer's code is fetched only for a page that asks for it
    if (h.renderer === 'webgl') void this.loadWebgl();

    this.keepBlinkSetting();

    // the theme follows the system's light or dark preference
    if (typeof matchMedia === 'function') {
      matchMedia('(prefers-color-scheme: light)').addEventListener?.('change', () => this.applySettings(h.prefs.current));
    }

    this.paintPage(term.options, h.prefs.current);
    if (!this.fontsReady)
      void document.fonts.ready.then(() => {
        this.fontsReady = true;
        this.applySettings(h.prefs.current);
      });
  }

  // Whether the cursor blinks is the settings' to say. xterm takes DECSET and
  // DECRST 12 (blinking on, off) as a change of that setting itself, and tmux
  // sends DECRST 12 whenever it shows the cursor (its terminal's "cnorm"), at
  // every attach among others: the blink the settings ask for was gone with
  // the first screen. The mode is passed over; the other modes of the same
  // sequence go on to xterm, and the setting is put back behind them. (A
  // program's DECSCUSR shape and blink hold only until it asks for the
  // default again, which brings back the settings'.)
  private keepBlinkSetting(): void {
    const term = this.term;
    const BLINK = 12;
    for (const final of ['h', 'l'] as const)
      term.parser.registerCsiHandler({ prefix: '?', final }, (params) => {
        if (!params.includes(BLINK)) return false;
        if (params.every((p) => p === BLINK)) return true;
        queueMicrotask(() => {
          const blink = this.h.prefs.current.cursorBlink;
          if (term.options.cursorBlink !== blink) term.options.cursorBlink = blink;
        });
        return false;
      });
  }

  private readonly webLinks = once(async () => {
    const { WebLinksAddon } = await import('@xterm/addon-web-links');
    this.term.loadAddon(
      new WebLinksAddon((e, uri) => this.h.followLink(e, uri, false), {
        urlRegex: WEB_LINK,
        hover: (_e, uri) => (this.element.title = uri),
        leave: () => this.element.removeAttribute('title'),
      }),
    );
  });

  private async loadWebgl(): Promise<void> {
    try {
      const { WebglAddon } = await import('@xterm/addon-webgl');
      const gl = new WebglAddon();
      gl.onContextLoss(() => gl.dispose());
      this.term.loadAddon(gl);
    } catch {
      // the DOM renderer stays
    }
  }

  open(): void {
    if (this.isOpen) return;
    this.isOpen = true;
    const term = this.term;
    // at the size the share was told, so that the fit after finds it there
    const p = this.planned;
    if (p && (p.columns !== term.cols || p.rows !== term.rows)) term.resize(p.columns, p.rows);
    term.open(this.element);
    this.keepLinkOnResize();
    // A planned size is the fit's own: it is checked as the next frame lays
    // the page out, rather than by a layout forced here.
    if (p) requestAnimationFrame(() => this.refit());
    else this.refit();
    this.h.opened();
    this.markOpen();
  }

  // xterm drops the link under the pointer as the terminal resizes, and looks
  // again only once the pointer moves to another cell: a click on a link that
  // stayed where it was would open nothing. After a resize the pointer is
  // moved a cell away and back at once (to the screen only, so that no mouse
  // report goes to the program), and the link is found again.
  private keepLinkOnResize(): void {
    let pointer: { x: number; y: number } | null = null;
    this.element.addEventListener('mousemove', (e) => {
      if (e.isTrusted) pointer = { x: e.clientX, y: e.clientY };
    });
    this.element.addEventListener('mouseleave', () => (pointer = null));
    const term = this.term;
    // (once the resize is through: xterm drops the link after this hears of it)
    term.onResize(() =>
      queueMicrotask(() => {
        const screen = term.element?.querySelector('.xterm-screen');
        if (!pointer || !screen || term.cols < 2) return;
        const box = screen.getBoundingClientRect();
        const cell = box.width / term.cols;
        const away = pointer.x + cell < box.right ? pointer.x + cell : pointer.x - cell;
        for (const x of [away, pointer.x]) screen.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: pointer.y }));
      }),
    );
  }

  // The size the share is told: the fitted terminal's, or before the screen
  // is built, the size the fit will come to in the box as it stands.
  size(): { columns: number; rows: number } {
    if (!this.isOpen) {
      this.planned = this.fittedSize();
      if (this.planned) return this.planned;
      this.open();
    }
    this.refit();
    return { columns: this.term.cols, rows: this.term.rows };
  }

  private fittedSize(): { columns: number; rows: number } | null {
    const o = this.term.options;
    const m = this.h.fonts.measure(o.fontFamily ?? '', o.fontSize ?? 0);
    if (!m) return null;
    const box = getComputedStyle(this.element);
    // the terminal's own padding, which the page's style gives it as these
    const pad = (name: string) => 2 * (parseInt(box.getPropertyValue(name)) || 0);
    return gridSize({
      charWidth: m.width,
      charHeight: m.height,
      lineHeight: o.lineHeight ?? 1,
      dpr: window.devicePixelRatio || 1,
      boxWidth: parseFloat(box.width) || 0,
      boxHeight: parseFloat(box.height) || 0,
      padX: pad('--term-pad-x'),
      padY: pad('--term-pad-y'),
      // the scroll bar's room, as the fit keeps it
      scrollbar: o.scrollback === 0 ? 0 : o.overviewRuler?.width || 14,
    });
  }

  write(data: string | Uint8Array, done?: () => void): void {
    this.markAttached();
    this.term.write(data, done);
  }

  // Refits as the box or the window changes; called once the page holds the box.
  watchSize(): void {
    new ResizeObserver(() => this.refit()).observe(this.element);
    window.addEventListener('resize', () => {
      if (window.devicePixelRatio !== this.shownRatio) {
        this.shownRatio = window.devicePixelRatio;
        this.applySettings(this.h.prefs.current);
      } else this.refit();
    });
  }

  applySettings(s: TerminalSettings): void {
    const options = this.h.fonts.options(s, this.fontsReady ? s.lineHeight : 1.1);
    this.term.options = options;
    this.paintPage(options, s);
    this.refit();
  }

  // The terminal's box and the interface in the theme's colours.
  private paintPage(options: ITerminalOptions, s: TerminalSettings): void {
    this.element.style.background = options.theme?.background ?? '';
    // every value is a checked "#rrggbb"
    const root = document.documentElement.style;
    for (const [name, value] of Object.entries(uiColors(shownTheme(s, this.h.prefersLight())))) root.setProperty(name, value);
  }

  refit(): void {
    try {
      this.fit.fit();
    } catch {
      // not laid out yet
    }
  }

  // A window wider than the terminal is shown whole at a smaller size.
  fitWiderWindow(width: number | undefined): void {
    const term = this.term;
    const fonts = this.h.fonts;
    const shown = term.options.fontSize ?? this.fontSize();
    const own = ownSize(term.cols, term.rows, shown, this.fontSize()).columns;
    // a width other than the one given back ends what the typing gave back
    if (width !== this.given) this.given = undefined;
    const next = fitFontSize({ touch: this.h.touch, chosen: this.fontSize(), ownColumns: term.cols > 0 ? own : 0, width, given: this.given });
    if (next === fonts.fitFontSize) return;
    fonts.fitFontSize = next;
    this.applySettings(this.h.prefs.current);
  }

  // The page's own typing: with tmux the window follows the client that
  // typed, so a smaller font gives way to the chosen one first and the
  // terminal reports its own size.
  typing(): void {
    const fonts = this.h.fonts;
    if (fonts.fitFontSize === null) return;
    this.given = this.term.cols;
    fonts.fitFontSize = null;
    this.applySettings(this.h.prefs.current);
  }

  fontSize(): number {
    return this.h.fonts.chosenSize(this.h.prefs.current);
  }

  // Whole pixels from 8 to 28, said in the status line; a touch device keeps
  // the size for itself.
  setFontSize(px: number): void {
    const size = Math.min(28, Math.max(8, Math.round(px)));
    if (size === this.fontSize()) return;
    const fonts = this.h.fonts;
    fonts.fitFontSize = null;
    if (this.h.touch) {
      fonts.keepTouchSize(size);
      this.applySettings(this.h.prefs.current);
    } else this.h.prefs.change({ fontSize: size });
    this.h.status(`${size}px`);
  }

  pinch(phase: 'start' | 'move' | 'end', scale: number): void {
    if (phase === 'start') this.pinchBase = this.fontSize();
    else if (phase === 'move' && this.pinchBase) this.setFontSize(Math.round(this.pinchBase * scale));
    else this.pinchBase = 0;
  }
}
