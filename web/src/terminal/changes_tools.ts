// What changed and what to say about it: the Compose card, the checkout
// view, a worker's changes, the CI board, their head buttons and their keys.

import { query, request, version, type VersionReply } from '../common/api';
import { iconTool, toolButton } from '../common/dom';
import { once } from '../common/once';
import { sessionPath } from '../lib/addresses';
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

  private readonly compose = once(() =>
    import('./compose_card').then(({ ComposeCard }) => {
      const h = this.h;
      const compose = new ComposeCard({
        session: h.session ?? '',
        place: () => {
          const w = h.windowInFront();
          return w ? { index: w.index, name: w.name ?? '' } : null;
        },
        send: h.send,
        touch: h.touch,
        apple: h.apple,
        store: {
          ...h.store,
          remove: (k: string) => {
            try {
              h.removeStored(k);
            } catch {
              // gone with the page
            }
          },
        },
        uploads: async () => {
          const v = await version();
          return v?.upload && typeof v.upload === 'object' ? (v.upload as { max?: number; maxVideo?: number }) : null;
        },
        docs: async () => typeof (await version())?.docs === 'number',
        flash: h.flash,
      });
      h.app.append(compose.element);
      new MutationObserver(() => (this.composeShown = compose.isOpen)).observe(compose.element, { attributes: true, attributeFilter: ['class', 'hidden'] });
      return compose;
    }),
  );

  async openCompose(): Promise<void> {
    if (this.h.session) await (await this.compose()).open();
  }

  private readonly checkout = once(() =>
    import('./checkout_view').then(({ CheckoutView }) => {
      const h = this.h;
      const checkout = new CheckoutView({
        session: h.session ?? '',
        machine: () => h.machine(),
        pane: () => this.paneInFront(),
        flash: h.flash,
        sendNotes: async (w, text) => {
          if (w !== undefined && w !== h.windowInFront()?.index) await h.gotoWindow(w);
          (await this.compose()).appendTo(w ?? h.windowInFront()?.index ?? 0, text);
          await this.openCompose();
        },
      });
      h.app.append(checkout.element);
      return checkout;
    }),
  );

  async openCheckout(): Promise<void> {
    if (this.h.session) await (await this.checkout()).open();
  }

  private readonly workerChanges = once(() =>
    import('./worker_changes').then(({ WorkerChanges }) => {
      const w = new WorkerChanges({ gotoWindow: (s, i) => this.gotoSessionWindow(s, i), flash: this.h.flash });
      this.h.app.append(w.element);
      return w;
    }),
  );

  async openWorkerChanges(pane: string, name?: string): Promise<void> {
    await (await this.workerChanges()).open(pane, name);
  }

  // ---- the CI board ----

  private ciBoard(): Promise<CIBoardView> | null {
    if (!this.h.session) return null;
    this.board ??= Promise.all([version(), import('./ci_board')]).then(([v, { CIBoardView }]) => {
      const b = new CIBoardView({
        pane: async () => (await this.paneInFront())?.id ?? null,
        gotoWindow: (s, w) => this.gotoSessionWindow(s, w),
        store: this.h.store,
      });
      this.h.termWrap.after(b.element);
      b.start(v);
      return b;
    });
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
      const a = pane ? await request<CIBoard>('/api/actions/board' + query({ pane })) : null;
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
    const a = await request<PaneRow[]>('/api/panes' + query({ session: this.h.session, window: w }));
    const panes = a.ok && Array.isArray(a.data) ? a.data.filter((p) => p && typeof p.id === 'string' && (w === undefined || p.window === undefined || p.window === w)) : [];
    const p = panes.find((x) => x.active) ?? panes[0];
    return p?.id ? { id: p.id, window: p.window ?? w } : null;
  }

  // A window named in an answer: this session's by "goto-window", another
  // session's through its own page.
  private async gotoSessionWindow(s: string, w: number): Promise<void> {
    if (s === this.h.session) {
      await this.h.gotoWindow(w);
      return;
    }
    const path = sessionPath(s, w);
    if (path) location.href = path;
  }
}
