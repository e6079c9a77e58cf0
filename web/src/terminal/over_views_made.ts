// The chat and documents views over the terminal as they are made: each
// view's own code fetched when it first opens, and the chats the agents'
// views open. This wiring comes with the first of them, so a page that opens
// none never loads it.

import { read, version } from '../common/api';
import { once } from '../common/once';
import type { GraphNode } from '../lib/agentgraph';
import type { ChatHost } from './chat_view';
import type { ChatTarget } from './graph_view';
import type { OverViewsHost } from './over_views';

const chatCode = () => import('./chat_view');

export class OverViewsMade {
  constructor(
    private readonly h: OverViewsHost,
    // a view's element joins the page over the terminal
    private readonly mount: (e: HTMLElement) => void,
    // whether the chat is open, as it opens and closes
    private readonly chatShown: (open: boolean) => void,
  ) {}

  private readonly chat = once(() =>
    chatCode().then(({ ChatView }) => {
      const h = this.h;
      const chat = new ChatView({ session: h.session, windowInFront: () => h.windowInFront(), typeKeys: (t) => h.send(t), flash: h.flash, closed: () => h.focus() });
      this.mount(chat.element);
      new MutationObserver(() => this.chatShown(chat.isOpen)).observe(chat.element, { attributes: true, attributeFilter: ['class'] });
      return chat;
    }),
  );

  readonly docs = once(() =>
    import('./docs_view').then(({ DocsView }) => {
      const h = this.h;
      const docs = new DocsView({ session: h.session, activePane: () => this.activePane(), flash: h.flash, closed: () => h.focus(), store: h.store });
      this.mount(docs.element);
      return docs;
    }),
  );

  showChat(): void {
    void Promise.all([version(), this.chat()]).then(([v, c]) => c.show(v));
  }

  closeChat(): void {
    void this.chat().then((c) => c.close());
  }

  // The window in front changed: an open chat follows it.
  followWindow(): void {
    void Promise.all([version(), this.chat()]).then(([v, c]) => {
      if (c.isOpen && !c.shownSubagent) void c.show(v);
    });
  }

  showSubagent(parent: GraphNode, sub: GraphNode): void {
    const id = sub.id.slice(parent.id.length + 1);
    void Promise.all([version(), this.chat()]).then(([v, c]) =>
      c.showSubagent(v, { pane: parent.id, subagent: id, label: sub.label || id, badge: sub.agent || 'subagent', parentLabel: parent.label || parent.id }),
    );
  }

  // A conversation in `box` (the graph view's side panel), unless it was
  // closed before its code came.
  fillPanel(box: HTMLElement, t: ChatTarget, closed: () => boolean) {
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
    return Promise.all([version(), chatCode()]).then(([v, { ChatView }]) => {
      if (closed()) return null;
      const p = new ChatView(host);
      p.element.classList.add('embedded');
      box.append(p.element);
      void (t.subagent ? p.showSubagent(v, { pane: t.pane, subagent: t.subagent, label: t.label, badge: t.badge, parentLabel: t.parentLabel }) : p.show(v, t.pane));
      return p;
    });
  }

  private async activePane(): Promise<string | null> {
    const a = await read('/api/panes', { query: { session: this.h.session, window: this.h.windowInFront() } });
    const list = a.ok && Array.isArray(a.data) ? a.data : [];
    return (list.find((p) => p.active) ?? list[0])?.id ?? null;
  }
}
