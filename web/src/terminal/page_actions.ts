// The multiplexer's actions as this page runs them, and the keys it sends:
// a page scrolled back goes to the bottom before the keys reach the pane,
// and a pane the page zoomed itself is unzoomed before it leaves the window.

import { send } from '../common/api';
import type { ActionAsk } from '../wire/windows';

const WINDOW_CHANGES = new Set(['next-window', 'prev-window', 'new-window', 'close-window', 'goto-window']);

export interface PageActionsHost {
  session: string | undefined;
  client: string;
  offers(action: string): boolean;
  status(text: string, error: boolean): void;
  jumpButton: HTMLElement;
  scrolledToEnd(): void;
  activeWindow(): number | undefined;
  refreshWindowsSoon(): void;
  write(data: string | Uint8Array): void;
}

export class PageActions {
  private scrolledBack = false;
  private zoomedPane: string | null = null; // a pane this page zoomed itself
  private heldInput: (string | Uint8Array)[] | null = null;

  constructor(private readonly h: PageActionsHost) {}

  get isScrolledBack(): boolean {
    return this.scrolledBack;
  }

  zoomed(pane: string | null): void {
    this.zoomedPane = pane;
  }

  async run(action: string, arg?: unknown, target?: string): Promise<boolean> {
    const h = this.h;
    const body: ActionAsk = { session: h.session ?? '', action, client: h.client };
    if (arg !== undefined) body.arg = arg;
    if (target) body.target = target;
    const a = await send('/api/action', 'POST', body, { timeoutMs: 6000 });
    if (!a.ok) {
      h.status('action failed', true);
      return false;
    }
    if (action === 'scroll-up') {
      this.scrolledBack = true;
      if (h.offers('scroll-end')) h.jumpButton.classList.remove('hidden');
    } else if (action === 'scroll-end') {
      this.scrolledBack = false;
      h.scrolledToEnd();
      h.jumpButton.classList.add('hidden');
    }
    return true;
  }

  async window(action: string, arg?: unknown): Promise<void> {
    const goingElsewhere = action !== 'goto-window' || arg !== this.h.activeWindow();
    if (WINDOW_CHANGES.has(action) && goingElsewhere) await this.undoZoom();
    await this.run(action, arg);
    this.h.refreshWindowsSoon();
  }

  async undoZoom(): Promise<void> {
    if (!this.zoomedPane) return;
    const pane = this.zoomedPane;
    this.zoomedPane = null;
    await this.run('unzoom', undefined, pane);
  }

  // The page is going: a zoom it made is undone by a request that outlives it.
  leave(): void {
    if (!this.zoomedPane) return;
    const ask: ActionAsk = { session: this.h.session ?? '', action: 'unzoom', client: this.h.client, target: this.zoomedPane };
    const body = JSON.stringify(ask);
    void fetch('/api/action', { method: 'POST', body, keepalive: true, credentials: 'same-origin', headers: { 'content-type': 'application/json' } }).catch(() => {});
  }

  send(text: string | Uint8Array): void {
    if (!text.length) return;
    if (this.heldInput) {
      this.heldInput.push(text);
      return;
    }
    if (this.scrolledBack && this.h.offers('scroll-end')) {
      this.heldInput = [text];
      void this.run('scroll-end').finally(() => {
        const held = this.heldInput ?? [];
        this.heldInput = null;
        for (const t of held) this.h.write(t);
      });
      return;
    }
    this.h.write(text);
  }
}
