// What changed and what to say about it: the Compose card, the checkout
// view, a worker's changes, the CI board, their head buttons and their keys.

import { query, request, version } from '../common/api';
import { iconTool, toolButton } from '../common/dom';
import { sessionPath } from '../lib/addresses';
import { CheckoutView } from './checkout_view';
import { CIBoardView } from './ci_board';
import { ComposeCard } from './compose_card';
import type { PaneRow, WindowInfo } from './page_types';
import { WorkerChanges } from './worker_changes';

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

export class ChangesTools {
  readonly compose: ComposeCard | null;
  readonly checkout: CheckoutView | null;
  readonly workerChanges: WorkerChanges;
  readonly ciBoard: CIBoardView | null;
  readonly changesButton: HTMLElement;
  readonly composeButton: HTMLElement | null;

  constructor(private readonly h: ChangesToolsHost) {
    const session = h.session;
    const mac = h.apple;
    const activeWindow = () => h.windowInFront();
    const gotoSessionWindow = (s: string, w: number) => this.gotoSessionWindow(s, w);
    const draftStore = {
      ...h.store,
      remove: (k: string) => {
        try {
          h.removeStored(k);
        } catch {
          // gone with the page
        }
      },
    };

    const compose = session
      ? new ComposeCard({
          session,
          place: () => {
            const w = activeWindow();
            return w ? { index: w.index, name: w.name ?? '' } : null;
          },
          send: h.send,
          touch: h.touch,
          apple: mac,
          store: draftStore,
          uploads: async () => {
            const v = await version();
            return v?.upload && typeof v.upload === 'object' ? (v.upload as { max?: number; maxVideo?: number }) : null;
          },
          docs: async () => typeof (await version())?.docs === 'number',
          flash: h.flash,
        })
      : null;
    this.compose = compose;
    if (compose) h.app.append(compose.element);

    const checkout = session
      ? new CheckoutView({
          session,
          machine: () => h.machine(),
          pane: () => this.paneInFront(),
          flash: h.flash,
          sendNotes: async (w, text) => {
            if (w !== undefined && w !== activeWindow()?.index) await h.gotoWindow(w);
            compose?.appendTo(w ?? activeWindow()?.index ?? 0, text);
            await compose?.open();
          },
        })
      : null;
    this.checkout = checkout;
    if (checkout) h.app.append(checkout.element);

    this.workerChanges = new WorkerChanges({ gotoWindow: gotoSessionWindow, flash: h.flash });
    h.app.append(this.workerChanges.element);

    this.ciBoard = session
      ? new CIBoardView({
          pane: async () => (await this.paneInFront())?.id ?? null,
          gotoWindow: gotoSessionWindow,
          store: h.store,
        })
      : null;
    if (this.ciBoard) h.termWrap.after(this.ciBoard.element);

    const changesButton = toolButton('± Changes', () => void checkout?.open(), {
      class: 'changes-button',
      title: mac ? "what changed in this pane's checkout (⇧⌘C)" : "what changed in this pane's checkout (Ctrl+Alt+Shift+C)",
    });
    this.changesButton = changesButton;
    this.composeButton = session
      ? iconTool('edit', 'Compose', () => void compose?.open(), {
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
          void checkout?.open();
        } else if (composeKey && !compose?.isOpen) {
          e.preventDefault();
          e.stopPropagation();
          void compose?.open();
        }
      },
      true,
    );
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
