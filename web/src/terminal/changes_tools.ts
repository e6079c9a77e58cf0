// What changed and what to say about it: the head buttons and keys of the
// Compose card, the checkout view, a worker's changes and the CI board, and
// when the board shows; the views themselves are made in changes_views.ts.

import { narrowed, read, type VersionReply } from '../common/api';
import { iconTool, toolButton } from '../common/dom';
import { once } from '../common/once';
import type { CIBoard } from '../lib/ciboard';
import { CI_SHOWN_KEY, nextDelay, shownBoard } from '../lib/cipace';
import type { CIBoardView } from './ci_board';
import type { PaneRow, WindowInfo } from './page_types';

export interface ChangesToolsHost {
  session: string | undefined;
  apple: boolean;
  touch: boolean;
  windowInFront(): WindowInfo | undefined;
  gotoWindow(w: number): Promise<void>;
  send(text: string): void;
  flash(text: string): void;
  machine(): string;
  store: { get(k: string): string | null; set(k: string, v: string): void };
  removeStored(k: string): void;
  app: HTMLElement;
  termWrap: HTMLElement;
  headTools: HTMLElement;
}

// Each view's code is fetched when it first opens; the CI board's when the
// share offers a board and the user has not turned it off.
export class ChangesTools {
  private board: Promise<CIBoardView> | null = null;
  private composeShown = false;
  private ciOffered = false;
  readonly changesButton: HTMLElement;
  readonly composeButton: HTMLElement | null;

  constructor(private readonly h: ChangesToolsHost) {
    const session = h.session;
    const mac = h.apple;
    const changesButton = toolButton('± Changes', () => void this.openCheckout(), {
      class: 'changes-button',
      title: mac ? "what changed in this pane's checkout (⇧⌘C)" : "what changed in this pane's checkout (Ctrl+Alt+Shift+C)",
    });
    this.changesButton = changesButton;
    this.composeButton = session
      ? iconTool('edit', 'Compose', () => void this.openCompose(), {
          class: 'compose-button',
          title: mac ? 'write a prompt for the pane (⇧⌘E); ⌘↩ sends it' : 'write a prompt for the pane (Ctrl+Shift+K); Ctrl↩ sends it',
        })
      : null;

    document.addEventListener(
      'keydown',
      (e) => {
        if (!session) return;
        const k = e.key.toLowerCase();
        const changesKey = mac ? e.metaKey && e.shiftKey && !e.ctrlKey && k === 'c' : e.ctrlKey && e.altKey && e.shiftKey && k === 'c';
        const composeKey = mac
          ? e.metaKey && !e.ctrlKey && !e.altKey && ((e.shiftKey && k === 'e') || k === 'enter')
          : e.ctrlKey && !e.metaKey && !e.altKey && e.shiftKey && (k === 'k' || k === 'enter');
        if (changesKey && h.headTools.contains(changesButton)) {
          e.preventDefault();
          e.stopPropagation();
          void this.openCheckout();
        } else if (composeKey && !this.composeShown) {
          e.preventDefault();
          e.stopPropagation();
          void this.openCompose();
        }
      },
      true,
    );
  }

  // The views' code, and how they are made, come with the first of them.
  private readonly views = once(() =>
    import('./changes_views').then(({ ChangesViews }) => new ChangesViews(this.h, () => this.paneInFront(), (open) => (this.composeShown = open))),
  );

  async openCompose(): Promise<void> {
    if (this.h.session) await (await this.views()).openCompose();
  }

  async openCheckout(): Promise<void> {
    if (this.h.session) await (await this.views()).openCheckout();
  }

  async openWorkerChanges(pane: string, name?: string): Promise<void> {
    await (await this.views()).openWorkerChanges(pane, name);
  }

  // ---- the CI board ----

  private ciBoard(): Promise<CIBoardView> | null {
    if (!this.h.session) return null;
    this.board ??= this.views().then((v) => v.ciBoard());
    return this.board;
  }

  startCi(v: VersionReply | null): void {
    this.ciOffered = !!this.h.session && typeof v?.actionsBoard === 'number' && v.actionsBoard >= 1;
    if (this.ciOffered && this.ciOn) void this.lookForBoard();
  }

  // Until the pane in front has a board to show, its answer is read here
  // (the board's own pace) and the board's code stays unfetched.
  private async lookForBoard(): Promise<void> {
    if (this.board || !this.ciOn) return;
    let b: CIBoard | null = null;
    if (document.visibilityState !== 'hidden') {
      const pane = (await this.paneInFront())?.id;
      const a = pane ? await read('/api/actions/board', { query: { pane } }) : null;
      b = a?.ok && a.data && typeof a.data === 'object' ? a.data : null;
    }
    if (shownBoard(b)) void this.ciBoard();
    else setTimeout(() => void this.lookForBoard(), nextDelay(b));
  }

  get ciAvailable(): boolean {
    return this.ciOffered;
  }

  get ciOn(): boolean {
    return !!this.h.session && this.h.store.get(CI_SHOWN_KEY) !== '0';
  }

  // The settings sheet's switch.
  setCiOn(on: boolean): void {
    if (!on && !this.board) this.h.store.set(CI_SHOWN_KEY, '0');
    else void this.ciBoard()?.then((b) => b.setOn(on));
  }

  // The active pane of the window in front, else its first.
  private async paneInFront(): Promise<{ id: string; window?: number } | null> {
    const w = this.h.windowInFront()?.index;
    const a = await read('/api/panes', { query: { session: this.h.session, window: w } }).then(narrowed<PaneRow[]>());
    const panes = a.ok && Array.isArray(a.data) ? a.data.filter((p) => p && typeof p.id === 'string' && (w === undefined || p.window === undefined || p.window === w)) : [];
    const p = panes.find((x) => x.active) ?? panes[0];
    return p?.id ? { id: p.id, window: p.window ?? w } : null;
  }
}
