// The changes tools' views as they are made: the Compose card, the checkout
// view, a worker's changes and the CI board, each view's own code fetched
// when it first opens. This wiring comes with the first of them, so a page
// that opens none never loads it.

import { version } from '../common/api';
import { once } from '../common/once';
import { sessionPath } from '../lib/addresses';
import type { CIBoardView } from './ci_board';
import type { ChangesToolsHost } from './changes_tools';

type PaneInFront = () => Promise<{ id: string; window?: number } | null>;

export class ChangesViews {
  constructor(
    private readonly h: ChangesToolsHost,
    private readonly paneInFront: PaneInFront,
    // whether the Compose card is open, as it opens and closes
    private readonly composeOpen: (open: boolean) => void,
  ) {}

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
      new MutationObserver(() => this.composeOpen(compose.isOpen)).observe(compose.element, { attributes: true, attributeFilter: ['class', 'hidden'] });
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

  // The CI board under the terminal, started on the version reply.
  ciBoard(): Promise<CIBoardView> {
    return Promise.all([version(), import('./ci_board')]).then(([v, { CIBoardView }]) => {
      const b = new CIBoardView({
        pane: async () => (await this.paneInFront())?.id ?? null,
        gotoWindow: (s, w) => this.gotoSessionWindow(s, w),
        store: this.h.store,
      });
      this.h.termWrap.after(b.element);
      b.start(v);
      return b;
    });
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
