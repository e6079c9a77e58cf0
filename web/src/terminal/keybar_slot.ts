// The key bar's place on the page. Its code comes with its first showing: a
// touch device shows it as the page opens, a desktop when the keys button is
// pressed. Until then no modifier is held and the window's agents are kept
// for the bar to follow once it is there.

import { el } from '../common/dom';
import { icon } from '../common/icons';
import type { WatchedPane } from '../lib/agentkeys';
import type { KeyBar, KeyBarHost } from './keybar';

type KeyBarCode = typeof KeyBar;

export class KeyBarSlot {
  // stands where the bar goes until the bar replaces it
  private shownEl: HTMLElement = el('div', { class: 'keybar hidden' });
  readonly floatingButton = el('button', { type: 'button', class: 'keybar-show hidden', title: 'keys', 'aria-label': 'keys' }, [icon('keys')]);
  private bar: KeyBar | null = null;
  private loading: Promise<KeyBar> | null = null;
  private front: [WatchedPane[], string | undefined, string[]] = [[], undefined, []];

  // placed(el): the bar's element took the place of the one before; `code`,
  // the bar's code when the page already has it, places a bar shown at once
  // before the terminal is first fitted; `openedWidth`, the viewport's width
  // as the page opened, which the bar's words are chosen for
  constructor(
    private readonly host: KeyBarHost,
    shown: boolean,
    private readonly placed: (bar: HTMLElement) => void,
    code: KeyBarCode | null,
    private readonly openedWidth: number,
  ) {
    this.floatingButton.addEventListener('click', () => this.show(true));
    if (code) this.place(code);
    this.show(shown);
  }

  get element(): HTMLElement {
    return this.shownEl;
  }

  get isShown(): boolean {
    return this.bar?.isShown ?? false;
  }

  show(on: boolean): void {
    if (this.bar) this.bar.show(on);
    else if (on) void this.load().then((bar) => bar.show(true));
    else this.floatingButton.classList.remove('hidden');
  }

  hasModifiers(): boolean {
    return this.bar?.hasModifiers() ?? false;
  }

  sendCharacter(ch: string): void {
    this.bar?.sendCharacter(ch);
  }

  // The window in front changed: the bar's agent keys follow its agents.
  followWindow(panes: WatchedPane[], command: string | undefined, names: string[]): void {
    this.front = [panes, command, names];
    this.bar?.followPanes(...this.front);
  }

  private load(): Promise<KeyBar> {
    this.loading ??= import('./keybar').then(({ KeyBar }) => this.place(KeyBar));
    return this.loading;
  }

  private place(KeyBarClass: KeyBarCode): KeyBar {
    const bar = new KeyBarClass(this.host, false, this.floatingButton, this.openedWidth);
    bar.followPanes(...this.front);
    this.shownEl.replaceWith(bar.element);
    this.shownEl = bar.element;
    this.bar = bar;
    this.loading = Promise.resolve(bar);
    this.placed(bar.element);
    return bar;
  }
}
