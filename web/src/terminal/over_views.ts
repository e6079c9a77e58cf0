// The chat and documents views over the terminal, their buttons in the tool
// bar, the floating buttons and the desk's view switch, and the chats the
// agents' views open.

import { query, request, version, type VersionReply } from '../common/api';
import { button, el, iconButton } from '../common/dom';
import { once } from '../common/once';
import type { GraphNode } from '../lib/agentgraph';
import type { ChatHost } from './chat_view';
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

// Offered with `chat` 1 or more and a list of chat agents.
function chatOffered(v: VersionReply | null): boolean {
  return !!v && typeof v.chat === 'number' && v.chat >= 1 && Array.isArray(v.chatAgents) && v.chatAgents.length > 0;
}

// Each view's code is fetched when it first opens.
const chatCode = () => import('./chat_view');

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
  }

  private readonly chat = once(() =>
    chatCode().then(({ ChatView }) => {
      const h = this.h;
      const chat = new ChatView({ session: h.session, windowInFront: () => h.windowInFront(), typeKeys: (t) => h.send(t), flash: h.flash, closed: () => h.focus() });
      this.mount(chat.element);
      const lit = () => {
        this.chatOpen = chat.isOpen;
        this.viewSwitch.querySelector('.switch-terminal')!.classList.toggle('lit', !chat.isOpen);
        this.viewSwitch.querySelector('.switch-chat')!.classList.toggle('lit', chat.isOpen);
      };
      new MutationObserver(lit).observe(chat.element, { attributes: true, attributeFilter: ['class'] });
      return chat;
    }),
  );

  // The documents view, fetched and made when first asked for.
  readonly docs = once(() =>
    import('./docs_view').then(({ DocsView }) => {
      const h = this.h;
      const docs = new DocsView({ session: h.session, activePane: () => this.activePane(), flash: h.flash, closed: () => h.focus(), store: h.store });
      this.mount(docs.element);
      return docs;
    }),
  );

  toggleChat(): void {
    if (this.chatOpen) {
      void this.chat().then((c) => c.close());
      this.h.focus();
    } else void Promise.all([version(), this.chat()]).then(([v, c]) => c.show(v));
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
    void Promise.all([version(), this.chat()]).then(([v, c]) => {
      if (c.isOpen && !c.shownSubagent) void c.show(v);
    });
  }

  openSubagent(parent: GraphNode, sub: GraphNode): boolean {
    if (!this.offered) return false;
    const id = sub.id.slice(parent.id.length + 1);
    void Promise.all([version(), this.chat()]).then(([v, c]) =>
      c.showSubagent(v, { pane: parent.id, subagent: id, label: sub.label || id, badge: sub.agent || 'subagent', parentLabel: parent.label || parent.id }),
    );
    return true;
  }

  // A conversation in the graph view's side panel: a box at once, the chat
  // in it once its code came.
  chatPanel(t: ChatTarget): EmbeddedChat | null {
    if (!this.offered) return null;
    const h = this.h;
    const host: ChatHost = {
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
    };
    const box = el('div', { class: 'chat-panel-box' });
    let closed = false;
    const panel = Promise.all([version(), chatCode()]).then(([v, { ChatView }]) => {
      if (closed) return null;
      const p = new ChatView(host);
      p.element.classList.add('embedded');
      box.append(p.element);
      void (t.subagent ? p.showSubagent(v, { pane: t.pane, subagent: t.subagent, label: t.label, badge: t.badge, parentLabel: t.parentLabel }) : p.show(v, t.pane));
      return p;
    });
    return {
      element: box,
      close: () => {
        closed = true;
        void panel.then((p) => p?.close());
      },
    };
  }

  private async activePane(): Promise<string | null> {
    const a = await request<PaneRow[]>('/api/panes' + query({ session: this.h.session, window: this.h.windowInFront() }));
    const list = a.ok && Array.isArray(a.data) ? a.data : [];
    return (list.find((p) => p.active) ?? list[0])?.id ?? null;
  }
}
