// The chat and documents views over the terminal, their buttons in the tool
// bar, the floating buttons and the desk's view switch, and the chats the
// agents' views open.

import { query, request, version } from '../common/api';
import { button, el, iconButton } from '../common/dom';
import type { GraphNode } from '../lib/agentgraph';
import { ChatView } from './chat_view';
import { DocsView } from './docs_view';
import type { ChatTarget, EmbeddedChat } from './graph_view';
import type { PaneRow } from './page_types';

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

export class OverViews {
  readonly chat: ChatView;
  readonly docs: DocsView;
  // The desk's head switches between the terminal and the chat; the tool bar
  // and a phone's floating buttons open and close the chat.
  readonly viewSwitch: HTMLElement;
  private offered = false;

  constructor(private readonly h: OverViewsHost) {
    this.chat = new ChatView({
      session: h.session,
      windowInFront: () => h.windowInFront(),
      typeKeys: (t) => h.send(t),
      flash: h.flash,
      closed: () => h.focus(),
    });
    const chat = this.chat;
    this.docs = new DocsView({ session: h.session, activePane: () => this.activePane(), flash: h.flash, closed: () => h.focus(), store: h.store });
    const docs = this.docs;
    const termWrap = h.termWrap;
    termWrap.append(chat.element, docs.element);
    // An on-screen keyboard covers the page's foot: the views' boxes stay above it.
    window.visualViewport?.addEventListener('resize', () => {
      const vv = window.visualViewport!;
      const covered = Math.max(0, window.innerHeight - vv.height - vv.offsetTop);
      const below = window.innerHeight - termWrap.getBoundingClientRect().bottom;
      const lift = `${Math.max(0, Math.round(covered - below))}px`;
      chat.element.style.bottom = lift;
      docs.element.style.bottom = lift;
    });
    const viewSwitch = el('span', { class: 'view-switch hidden' }, [
      button('Terminal', () => chat.isOpen && this.toggleChat(), { class: 'switch-terminal lit' }),
      button('Chat', () => !chat.isOpen && this.toggleChat(), { class: 'chat-button switch-chat', title: "this window's agent as chat" }),
    ]);
    this.viewSwitch = viewSwitch;
    new MutationObserver(() => {
      viewSwitch.querySelector('.switch-terminal')!.classList.toggle('lit', !chat.isOpen);
      viewSwitch.querySelector('.switch-chat')!.classList.toggle('lit', chat.isOpen);
    }).observe(chat.element, { attributes: true, attributeFilter: ['class'] });
    const chatButtons = [
      h.deskMode ? viewSwitch : button('chat', () => this.toggleChat(), { class: 'hidden chat-button', title: "this window's agent as chat" }),
      iconButton('chat', () => this.toggleChat(), { class: 'hidden chat-float', title: "this window's agent as chat" }),
    ];
    if (!h.deskMode) h.toolbar.prepend(chatButtons[0]);
    h.toolbar.prepend(button('docs', () => this.openDocuments(), { class: 'docs-button desk-hidden', title: 'documents' }));
    h.floatButtons.append(chatButtons[1], iconButton('document', () => this.openDocuments(), { class: 'docs-float', title: 'documents' }));
    void version().then((v) => {
      this.offered = ChatView.offered(v);
      if (this.offered) for (const b of chatButtons) b.classList.remove('hidden');
    });
  }

  toggleChat(): void {
    if (this.chat.isOpen) {
      this.chat.close();
      this.h.focus();
    } else void version().then((v) => this.chat.show(v));
  }

  openDocuments(): void {
    void version().then((v) => {
      if (v?.vaultReady) {
        const deskDoc = this.h.deskDoc();
        if (deskDoc) deskDoc('');
        else location.assign(this.h.touch ? '/vault?mobile=1' : '/vault');
      } else void this.docs.show();
    });
  }

  // The window in front changed: an open chat follows it.
  windowChanged(): void {
    if (this.chat.isOpen && !this.chat.shownSubagent) void version().then((v) => this.chat.show(v));
  }

  openSubagent(parent: GraphNode, sub: GraphNode): boolean {
    if (!this.offered) return false;
    const id = sub.id.slice(parent.id.length + 1);
    void version().then((v) => this.chat.showSubagent(v, { pane: parent.id, subagent: id, label: sub.label || id, badge: sub.agent || 'subagent', parentLabel: parent.label || parent.id }));
    return true;
  }

  // A conversation in the graph view's side panel.
  chatPanel(t: ChatTarget): EmbeddedChat | null {
    if (!this.offered) return null;
    const h = this.h;
    const panel = new ChatView({
      session: h.session,
      windowInFront: () => t.node.window,
      // without the send route the text is typed into the pane's own window
      typeKeys: (keys) => {
        void (async () => {
          if (t.node.window !== undefined && t.node.window !== h.windowInFront() && h.offers('goto-window')) await h.gotoWindow(t.node.window);
          h.send(keys);
        })();
      },
      flash: h.flash,
      closed: () => {},
    });
    panel.element.classList.add('embedded');
    void version().then((v) =>
      t.subagent ? panel.showSubagent(v, { pane: t.pane, subagent: t.subagent, label: t.label, badge: t.badge, parentLabel: t.parentLabel }) : panel.show(v, t.pane),
    );
    return { element: panel.element, close: () => panel.close() };
  }

  private async activePane(): Promise<string | null> {
    const a = await request<PaneRow[]>('/api/panes' + query({ session: this.h.session, window: this.h.windowInFront() }));
    const list = a.ok && Array.isArray(a.data) ? a.data : [];
    return (list.find((p) => p.active) ?? list[0])?.id ?? null;
  }
}
