// The chat and documents views over the terminal, their buttons in the tool
// bar, the floating buttons and the desk's view switch, and the chats the
// agents' views open; the views are made in over_views_made.ts, fetched with
// the first of them.

import { version, type VersionReply } from '../common/api';
import { button, el, iconButton } from '../common/dom';
import { once } from '../common/once';
import type { GraphNode } from '../lib/agentgraph';
import type { ChatTarget, EmbeddedChat } from './graph_view';

export interface OverViewsHost {
  session: string | undefined;
  deskMode: boolean;
  touch: boolean;
  windowInFront(): number | undefined;
  gotoWindow(w: number): Promise<void>;
  offers(action: string): boolean;
  send(text: string): void;
  flash(text: string): void;
  focus(): void;
  // the desk's document tab, on a desk
  deskDoc(): ((path: string) => void) | null;
  store: { get(k: string): string | null; set(k: string, v: string): void };
  termWrap: HTMLElement;
  toolbar: HTMLElement;
  floatButtons: HTMLElement;
}

// Offered with `chat` 1 or more and a list of chat agents.
function chatOffered(v: VersionReply | null): boolean {
  return !!v && typeof v.chat === 'number' && v.chat >= 1 && Array.isArray(v.chatAgents) && v.chatAgents.length > 0;
}

export class OverViews {
  private chatOpen = false;
  // The desk's head switches between the terminal and the chat; the tool bar
  // and a phone's floating buttons open and close the chat.
  readonly viewSwitch: HTMLElement;
  private offered = false;
  private lift = '';

  constructor(private readonly h: OverViewsHost) {
    const termWrap = h.termWrap;
    // An on-screen keyboard covers the page's foot: the views' boxes stay above it.
    window.visualViewport?.addEventListener('resize', () => {
      const vv = window.visualViewport!;
      const covered = Math.max(0, window.innerHeight - vv.height - vv.offsetTop);
      const below = window.innerHeight - termWrap.getBoundingClientRect().bottom;
      this.lift = `${Math.max(0, Math.round(covered - below))}px`;
      for (const v of termWrap.querySelectorAll<HTMLElement>(':scope > .over-view')) v.style.bottom = this.lift;
    });
    const viewSwitch = el('span', { class: 'view-switch hidden' }, [
      button('Terminal', () => this.chatOpen && this.toggleChat(), { class: 'switch-terminal lit' }),
      button('Chat', () => !this.chatOpen && this.toggleChat(), { class: 'chat-button switch-chat', title: "this window's agent as chat" }),
    ]);
    this.viewSwitch = viewSwitch;
    const chatButtons = [
      h.deskMode ? viewSwitch : button('chat', () => this.toggleChat(), { class: 'hidden chat-button', title: "this window's agent as chat" }),
      iconButton('chat', () => this.toggleChat(), { class: 'hidden chat-float', title: "this window's agent as chat" }),
    ];
    if (!h.deskMode) h.toolbar.prepend(chatButtons[0]);
    h.toolbar.prepend(button('docs', () => this.openDocuments(), { class: 'docs-button desk-hidden', title: 'documents' }));
    h.floatButtons.append(chatButtons[1], iconButton('document', () => this.openDocuments(), { class: 'docs-float', title: 'documents' }));
    void version().then((v) => {
      this.offered = chatOffered(v);
      if (this.offered) for (const b of chatButtons) b.classList.remove('hidden');
    });
  }

  // A view's element joins the page over the terminal once its code came.
  private mount(e: HTMLElement): void {
    e.classList.add('over-view');
    e.style.bottom = this.lift;
    this.h.termWrap.append(e);
    new MutationObserver(() => this.markCovered()).observe(e, { attributes: true, attributeFilter: ['class'] });
    this.markCovered();
  }

  // The page says on its root when a view covers the terminal, for the rules
  // that hide what belongs to the terminal (engines before Chromium 105 have
  // no :has() to ask it).
  private markCovered(): void {
    const covered = !!this.h.termWrap.querySelector(':scope > .over-view:not(.hidden)');
    document.getElementById('app')?.classList.toggle('over-view-open', covered);
  }

  private chatShown(open: boolean): void {
    this.chatOpen = open;
    this.viewSwitch.querySelector('.switch-terminal')!.classList.toggle('lit', !open);
    this.viewSwitch.querySelector('.switch-chat')!.classList.toggle('lit', open);
  }

  // How the views are made comes with the first of them.
  private readonly made = once(() =>
    import('./over_views_made').then(({ OverViewsMade }) => new OverViewsMade(this.h, (e) => this.mount(e), (open) => this.chatShown(open))),
  );

  // The documents view, fetched and made when first asked for.
  readonly docs = once(() => this.made().then((m) => m.docs()));

  toggleChat(): void {
    if (this.chatOpen) {
      void this.made().then((m) => m.closeChat());
      this.h.focus();
    } else void this.made().then((m) => m.showChat());
  }

  openDocuments(): void {
    void version().then((v) => {
      if (v?.vaultReady) {
        const deskDoc = this.h.deskDoc();
        if (deskDoc) deskDoc('');
        else location.assign(this.h.touch ? '/vault?mobile=1' : '/vault');
      } else void this.docs().then((d) => d.show());
    });
  }

  // The window in front changed: an open chat follows it.
  windowChanged(): void {
    if (!this.chatOpen) return;
    void this.made().then((m) => m.followWindow());
  }

  openSubagent(parent: GraphNode, sub: GraphNode): boolean {
    if (!this.offered) return false;
    void this.made().then((m) => m.showSubagent(parent, sub));
    return true;
  }

  // A conversation in the graph view's side panel: a box at once, the chat
  // in it once its code came.
  chatPanel(t: ChatTarget): EmbeddedChat | null {
    if (!this.offered) return null;
    const box = el('div', { class: 'chat-panel-box' });
    let closed = false;
    const panel = this.made().then((m) => m.fillPanel(box, t, () => closed));
    return {
      element: box,
      close: () => {
        closed = true;
        void panel.then((p) => p?.close());
      },
    };
  }
}
