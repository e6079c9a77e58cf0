// The desk layout of a wide page whose multiplexer offers actions: a title
// bar with the terminal and document tabs, the window tabs in the head, a
// sidebar with the machine, its sessions, their windows and the agents that
// work in them (drag one onto another to make it its worker), and a status
// bar.

import deskStyle from './desk.css?inline';
import { narrowed, read, request, type VersionReply } from '../common/api';
import { addStyle, button, el, iconButton, iconTextButton } from '../common/dom';
import type { DeskGroupPane } from '../lib/agentgroups';
import type { DeskAgents, RowAgent } from './desk_agents';
import type { DeskMore } from './desk_more';
import {
  asking,
  docScopes,
  FOLD_KEY,
  fitTabs,
  mainPanes,
  readDirs,
  sessionScope,
  SIDE_KEY,
  SIDE_WIDTH_KEY,
  sideOpen,
  sideWidth,
  windowKey,
  windowScope,
  type VaultDirs,
  type WatchedPane,
  type WatchedPanes,
} from '../lib/desk';

export interface DeskWindow {
  index: number;
  id?: string;
  name?: string;
  active?: boolean;
  command?: string;
}

export interface DeskHost {
  session?: string;
  mux?: string;
  control?: string;
  signedIn: boolean;
  account?: string;
  offers(action: string): boolean;
  windows(): DeskWindow[];
  // reads the page's own window list again
  refreshWindows(): Promise<void>;
  gotoWindow(index: number): Promise<void>;
  renameWindow(index: number, name: string): Promise<void>;
  closeWindow(w: DeskWindow): Promise<void>;
  newWindow(): void;
  newSession(): void;
  keysGuide(): void;
  settings(): void;
  flash(text: string): void;
  dark(): boolean;
  // the documents view, for a session's (and a window's) documents
  openDocs(session: string, window?: { index: number; name?: string }): void;
  store: { get(key: string): string | null; set(key: string, value: string): void };
  // opens the changes of a worker's worktree
  workerChanges?(pane: string, name: string): void;
}


// its rules come with its code: one request fewer before a wide page is built
addStyle(deskStyle);

export class Desk {
  readonly titleBar = el('div', { class: 'desk-title' });
  readonly sidebar = el('aside', { class: 'desk-side' });
  readonly statusBar = el('footer', { class: 'desk-status' });
  readonly tabStrip = el('div', { class: 'tab-strip' });
  private readonly tree = el('div', { class: 'side-tree' });
  private readonly note = el('p', { class: 'side-note hidden' });
  private readonly others = el('div', { class: 'side-machines' });
  private readonly statusFront = el('span', { class: 'status-front' });
  private readonly statusChips = el('span', { class: 'status-chips' });
  private v: VersionReply | null = null;
  private panes: WatchedPane[] = [];
  private sessions: { name: string; windows?: number; command?: string }[] = [];
  private sessionWindows = new Map<string, DeskWindow[]>();
  private dirs: VaultDirs = {};
  private withDocs = new Set<string>();
  private refreshing = false;
  private dragging = false;
  private roleOpen = false; // no redraw while a role is being written
  private machinesAt = 0;
  private drawMachineRow: () => void = () => {};
  private agents: DeskAgents | null = null;
  private moreParts: Promise<DeskMore> | null = null;
  private moreMade: DeskMore | null = null;

  constructor(
    private readonly host: DeskHost,
    private readonly termWrap: HTMLElement,
  ) {
    const st = host.store;
    this.setSide(sideOpen(st.get(SIDE_KEY), window.innerWidth), false);
    this.sidebar.style.width = `${sideWidth(st.get(SIDE_WIDTH_KEY))}px`;
    const grip = el('div', { class: 'side-grip', title: 'drag to resize, double-click for 440 px' });
    this.grip(grip);
    this.sidebar.append(el('div', { class: 'side-scroll' }, [this.machineRow(), this.tree, this.note, this.others]), this.foot(), grip);
    this.drawTitle();
    // the strip's room changes as the head's tools come and go, not only with the window
    let stripWidth = 0;
    new ResizeObserver(() => {
      const w = this.tabStrip.clientWidth;
      if (w === stripWidth) return;
      stripWidth = w;
      this.drawTabs();
    }).observe(this.tabStrip);
    // the code of the menus and renaming comes as the pointer reaches the rows or tabs
    for (const part of [this.sidebar, this.tabStrip]) part.addEventListener('pointerenter', () => void this.more().catch(() => {}), { once: true });
    document.addEventListener('keydown', (e) => {
      if ((e.metaKey || e.ctrlKey) && !e.altKey && e.key.toLowerCase() === 'b') {
        e.preventDefault();
        this.toggleSide();
      }
    });
  }

  async start(v: VersionReply | null): Promise<void> {
    this.v = v;
    this.drawStatus();
    this.drawTitle();
    this.drawMachineRow();
    await this.refresh();
    setInterval(() => {
      if (document.visibilityState === 'visible') void this.refresh();
    }, 15000);
    // running subagents' durations move on
    setInterval(() => {
      const running = (this.panes as DeskGroupPane[]).some((p) => (p.subagents?.items ?? []).some((i) => i?.state === 'running'));
      if (running && document.visibilityState === 'visible') void this.refresh();
    }, 4000);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') void this.refresh();
    });
  }

  // ---- title bar and document tab ----

  private toggleSide(): void {
    this.setSide(this.sidebar.classList.contains('shut'), true);
  }

  private setSide(open: boolean, store: boolean): void {
    this.sidebar.classList.toggle('shut', !open);
    if (store) this.host.store.set(SIDE_KEY, open ? 'open' : 'shut');
    if (open && this.v) void this.readMachines();
    this.drawTitle();
  }

  private drawTitle(): void {
    const open = !this.sidebar.classList.contains('shut');
    const host = this.v?.hostname || 'this machine';
    // the Doc tab, while one is open (its parts came with the first)
    const docTab = this.moreMade?.docTab() ?? '';
    const termTab = button(`${host} › ${this.host.session || 'terminal'}`, () => void this.moreMade?.showTerminal(), { class: 'title-tab' + (docTab ? '' : ' lit') });
    this.titleBar.replaceChildren(
      iconButton('menu', () => this.toggleSide(), { class: 'side-toggle', title: open ? 'hide the sidebar (⌘B)' : 'show the sidebar (⌘B)' }),
      termTab,
      docTab,
    );
  }

  openDoc(scope: string): void {
    void this.more().then((m) => m.openDoc(scope));
  }

  // ---- head tabs ----

  drawTabs(): void {
    const ws = this.host.windows();
    const goto = this.host.offers('goto-window');
    if (!goto) {
      this.tabStrip.replaceChildren(el('span', { class: 'tab-session', text: this.host.session ?? '' }));
      return;
    }
    const mains = mainPanes(this.panes);
    const tab = (w: DeskWindow) => {
      const name = w.name || `window ${w.index}`;
      const p = mains.get(windowKey(this.host.session ?? '', w.index));
      const ask = p ? asking(p) : null;
      const b = el('span', { class: 'tab' + (w.active ? ' active' : ''), 'data-window': String(w.index) }, [
        el('span', { class: 'tab-index', text: String(w.index) }),
        el('span', { class: 'tab-name', text: name }),
        ask ? el('span', { class: 'ask', text: '?', title: `Waiting for you: ${ask}` }) : '',
        w.id ? button('×', (e) => (e.stopPropagation(), void this.host.closeWindow(w)), { class: 'tab-close', title: `close ${name}` }) : '',
      ]);
      b.addEventListener('click', () => void this.host.gotoWindow(w.index));
      b.addEventListener('dblclick', () => {
        const label = b.querySelector('.tab-name') as HTMLElement;
        void this.more().then((m) => m.renameInPlace(w, label));
      });
      return b;
    };
    const tabs = ws.map(tab);
    const plus = this.host.offers('new-window') ? button('+', () => this.host.newWindow(), { class: 'tab-plus', title: 'new window' }) : null;
    // no window listed yet (the page has just opened): nothing to fit
    if (!tabs.length) {
      this.tabStrip.replaceChildren(plus ?? '');
      return;
    }
    const asks = (w: DeskWindow) => {
      const p = mains.get(windowKey(this.host.session ?? '', w.index));
      return !!p && !!asking(p);
    };
    // measure every tab, "+" and the widest "more" this strip can show, then keep what fits
    const probe = el('button', { type: 'button', class: 'tab-more' + (ws.some(asks) ? ' waiting' : ''), text: `${ws.length} more` });
    this.tabStrip.replaceChildren(...tabs, probe, plus ?? '');
    const gap = parseFloat(getComputedStyle(this.tabStrip).columnGap) || 0;
    const width = (e: Element) => e.getBoundingClientRect().width + gap;
    const widths = tabs.map(width);
    const fitted = fitTabs(widths, this.tabStrip.clientWidth + gap, plus ? width(plus) : 0, width(probe), ws.findIndex((w) => w.active));
    if (!fitted.more) {
      probe.remove();
      return;
    }
    const hidden = ws.filter((_, i) => !fitted.shown.includes(i));
    const more = button(`${fitted.more} more`, () => void this.more().then((m) => m.moreList(hidden, more)), { class: 'tab-more' + (hidden.some(asks) ? ' waiting' : '') });
    this.tabStrip.replaceChildren(...fitted.shown.sort((a, b) => a - b).map((i) => tabs[i]), more, plus ?? '');
  }

  // ---- status bar ----

  private drawStatus(): void {
    const version = typeof this.v?.version === 'string' ? `qv ${this.v.version}` : 'qv';
    this.statusBar.replaceChildren(this.statusFront, el('span', { class: 'status-machine', text: `${version} · ${this.host.mux || 'no multiplexer'} · shared` }), this.statusChips);
  }

  // The metrics reading stands before the machine line, other chips after it.
  addStatus(node: HTMLElement, front = false): void {
    (front ? this.statusFront : this.statusChips).append(node);
  }

  // The account's button and menu (sign out) beside its name in the foot.
  addAccount(button: HTMLElement): void {
    const foot = this.sidebar.querySelector('.side-foot');
    const name = foot?.querySelector('.side-account');
    const row = el('div', { class: 'side-account-row' }, [button]);
    if (name) {
      name.replaceWith(row);
      row.append(name);
    } else foot?.prepend(row);
  }

  addFootLink(label: string, open: () => void): void {
    this.sidebar.querySelector('.side-foot')?.prepend(button(label, open, { class: 'side-link' }));
  }

  // ---- sidebar ----

  private machineRow(): HTMLElement {
    const folded = this.host.store.get('quorvel.foldMachine') === 'shut';
    const row = el('div', { class: 'side-machine' + (folded ? ' folded' : '') });
    const draw = (this.drawMachineRow = () => {
      const f = this.host.store.get('quorvel.foldMachine') === 'shut';
      row.className = 'side-machine' + (f ? ' folded' : '');
      this.tree.classList.toggle('hidden', f);
      row.replaceChildren(
        el('span', { class: 'fold-mark', text: f ? '▸' : '▾' }),
        el('span', { class: 'machine-name', text: this.v?.hostname || 'this machine' }),
        button('link', (e) => {
          e.stopPropagation();
          void navigator.clipboard?.writeText(location.origin + '/').then(() => this.host.flash('copied'), () => this.host.flash('could not copy'));
        }, { class: 'chip', title: "copy this machine's link" }),
      );
    });
    row.addEventListener('click', () => {
      const f = this.host.store.get('quorvel.foldMachine') === 'shut';
      this.host.store.set('quorvel.foldMachine', f ? 'open' : 'shut');
      draw();
    });
    queueMicrotask(draw);
    return row;
  }

  private foot(): HTMLElement {
    return el('div', { class: 'side-foot' }, [
      this.host.account ? el('span', { class: 'side-account', text: this.host.account.split('@')[0] }) : '',
      button('What the keys do', () => this.host.keysGuide(), { class: 'side-link' }),
      this.host.signedIn ? iconTextButton('settings', 'Settings', () => this.host.settings(), { class: 'side-link side-settings' }) : '',
    ]);
  }

  addLink(label: string, open: () => void): void {
    this.tree.before(button(label, open, { class: 'side-link' }));
  }

  private folded(): string[] {
    try {
      const v = JSON.parse(this.host.store.get(FOLD_KEY) ?? '[]');
      return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
    } catch {
      return [];
    }
  }

  private fold(name: string): void {
    const f = this.folded();
    this.host.store.set(FOLD_KEY, JSON.stringify(f.includes(name) ? f.filter((x) => x !== name) : [...f, name]));
    void this.refresh();
  }

  // Sessions, watched panes, then the windows of unfolded sessions; one at a time.
  async refresh(): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    try {
      const [s, a, d] = await Promise.all([
        read('/api/sessions').then(narrowed<{ name?: string }[]>()),
        read('/api/agents').then(narrowed<WatchedPanes>()),
        request<{ docs?: unknown }>(this.v?.vaultReady ? '/api/docs/vault' : '/api/docs'),
        this.host.refreshWindows(),
      ]);
      if (this.v?.vaultReady) this.dirs = d.ok ? readDirs(d.data) : {};
      else this.withDocs = d.ok && Array.isArray(d.data?.docs) ? docScopes(d.data!.docs as { session?: string }[]) : new Set();
      if (s.ok && Array.isArray(s.data)) this.sessions = s.data.filter((x): x is { name: string } => !!x && typeof x.name === 'string');
      this.panes = a.ok && Array.isArray(a.data?.panes) ? a.data!.panes!.filter((p) => p && typeof p === 'object') : [];
      const folded = this.folded();
      await Promise.all(
        this.sessions.filter((x) => !folded.includes(x.name)).map(async (x) => {
          if (x.name === this.host.session) return this.sessionWindows.set(x.name, this.host.windows());
          const w = await read('/api/windows', { query: { session: x.name } }).then(narrowed<DeskWindow[]>());
          if (w.ok && Array.isArray(w.data)) this.sessionWindows.set(x.name, w.data.filter((y) => y && typeof y.index === 'number'));
        }),
      );
      await this.agentParts();
      if (!this.dragging && !this.roleOpen) {
        this.drawTree();
        this.drawTabs();
      }
      if (Date.now() - this.machinesAt > 60000 && !this.sidebar.classList.contains('shut')) void this.readMachines();
    } finally {
      this.refreshing = false;
    }
  }

  private drawTree(): void {
    const folded = this.folded();
    // with watched panes, their part draws the agents' marks and nests workers and teammates
    const agents = this.agents?.drawing(folded) ?? null;
    const rows: HTMLElement[] = [];
    for (const s of this.sessions) {
      const own = s.name === this.host.session;
      const f = folded.includes(s.name);
      const head = el('a', { class: 'side-session' + (own ? ' own' : ''), href: `/s/${encodeURIComponent(s.name)}`, title: own ? `${s.name}: ${f ? 'show' : 'hide'} its windows` : `${s.name}: open it` }, [
        el('span', { class: 'fold-mark', text: f ? '▸' : '▾' }),
        el('span', { class: 'session-name', text: s.name }),
        el('span', { class: 'meta', text: agents?.summary(s.name) || s.command || '' }),
        agents?.asks(s.name) ?? '',
        this.docButton(s.name, undefined, `Doc: ${s.name}'s documents`),
      ]);
      head.querySelector('.fold-mark')!.addEventListener('click', (e) => (e.preventDefault(), e.stopPropagation(), this.fold(s.name)));
      if (own) head.addEventListener('click', (e) => (e.preventDefault(), this.fold(s.name)));
      rows.push(head);
      if (f) continue;
      for (const w of this.sessionWindows.get(s.name) ?? []) rows.push(...(agents ? agents.rows(s.name, w) : [this.windowRow(s.name, w)]));
    }
    rows.push(button('+ New session', () => this.host.newSession(), { class: 'side-link' }));
    this.tree.replaceChildren(...(agents?.orphans ?? []), ...rows);
  }

  // A window's row; `a`, from the agents' part, for a window with a watched
  // pane: its marks, depth under a coordinator and menu.
  private windowRow(session: string, w: DeskWindow, a?: RowAgent): HTMLElement {
    const name = w.name || `window ${w.index}`;
    const id = a?.pane.id;
    const row = el('a', {
      class: 'side-window' + (a?.ask ? ' waiting' : '') + (w.active && session === this.host.session ? ' front' : ''),
      href: `/s/${encodeURIComponent(session)}?w=${w.index}`,
      title: w.command && w.command !== name ? `${name} · ${w.command}` : name,
      'data-window': `${session}:${w.index}`,
      ...(id ? { 'data-pane': id, draggable: 'true' } : {}),
    }, [
      el('span', { class: 'window-name', text: name }),
      ...(a?.marks ?? []),
      this.docButton(session, w, `Doc: ${session} › ${name}'s documents`),
      a?.changes ?? '',
      el('span', { class: 'meta', text: String(w.index) }),
    ]);
    row.style.paddingLeft = `${12 + 14 * (a?.depth ?? 0)}px`;
    row.addEventListener('click', (e) => {
      if (session !== this.host.session || e.metaKey || e.ctrlKey) return;
      e.preventDefault();
      void this.host.gotoWindow(w.index);
    });
    row.addEventListener('contextmenu', (e) => {
      // the browser's own menu stays unless this row has one
      const rename = session === this.host.session && this.host.offers('rename-window');
      if (!rename && !a?.menu) return;
      e.preventDefault();
      const at = { clientX: e.clientX, clientY: e.clientY };
      void this.more().then((m) => m.contextMenu(at, session, w, a?.pane));
    });
    return row;
  }

  // "Doc" for a session's or a window's documents: the vault's scope in the
  // document tab, else the documents view of that session (or window); none
  // where there is nothing to show.
  private docButton(session: string, w: DeskWindow | undefined, title: string): HTMLElement | '' {
    const open = (e: MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (this.v?.vaultReady) {
      const scope = w ? windowScope(this.dirs, session, w) : sessionScope(this.dirs, session);
      return scope ? button('Doc', (e) => (open(e), this.openDoc(scope)), { class: 'doc-button chip', title }) : '';
    }
    const has = w ? this.withDocs.has(`${session}|${w.name ?? ''}`) || this.withDocs.has(`${session}|${w.index}`) : this.withDocs.has(session);
    return has ? button('Doc', (e) => (open(e), this.host.openDocs(session, w ? { index: w.index, name: w.name } : undefined)), { class: 'doc-button chip', title }) : '';
  }

  // The sidebar's agent parts, fetched once a list holds a watched pane.
  private async agentParts(): Promise<void> {
    if (this.agents || !this.panes.length) return;
    const { DeskAgents } = await import('./desk_agents');
    this.agents ??= new DeskAgents({
      host: this.host,
      tree: this.tree,
      panes: () => this.panes,
      sessionWindows: () => this.sessionWindows,
      windowRow: (session, w, a) => this.windowRow(session, w, a),
      version: () => this.v,
      note: this.note,
      refresh: () => this.refresh(),
      hold: (what, on) => (what === 'drag' ? (this.dragging = on) : (this.roleOpen = on)),
    });
  }

  // ---- other machines ----

  private async readMachines(): Promise<void> {
    if (!this.host.signedIn || Date.now() - this.machinesAt < 60000) return;
    this.machinesAt = Date.now();
    await (await this.more()).readMachines();
  }

  // The parts a press opens, fetched with the first of them (and again
  // after a failed fetch).
  private more(): Promise<DeskMore> {
    this.moreParts ??= import('./desk_more').then(
      ({ DeskMore }) =>
        (this.moreMade = new DeskMore({
          host: this.host,
          tree: this.tree,
          others: this.others,
          sidebar: this.sidebar,
          termWrap: this.termWrap,
          version: () => this.v,
          refresh: () => this.refresh(),
          hold: (on) => (this.dragging = on),
          agentItems: (p, close) => this.agents?.menuItems(p, close) ?? [],
          drawTitle: () => this.drawTitle(),
        })),
    );
    this.moreParts.catch(() => (this.moreParts = null));
    return this.moreParts;
  }

  // the resizing's code comes with the parts a press opens
  private grip(g: HTMLElement): void {
    g.addEventListener('pointerdown', (e) => void this.more().then((m) => m.resize(g, e)));
    g.addEventListener('dblclick', () => void this.more().then((m) => m.resetWidth()));
  }

  // The title bar on top, the sidebar beside the page's main column, the
  // status bar below.
  mount(app: HTMLElement, main: HTMLElement): void {
    app.classList.add('desk');
    const body = el('div', { class: 'desk-body' }, [this.sidebar, main]);
    app.prepend(this.titleBar);
    this.titleBar.after(body);
    app.append(this.statusBar);
    // A crowded head keeps its tools' icons and gives their words' room to
    // the window tabs (measured here: the desktop's web engine, Chromium 102,
    // has no container queries).
    const head = main.querySelector<HTMLElement>('header.top');
    if (!head) return;
    const crowded = (width: number) => head.classList.toggle('crowded', width <= 1100);
    // first from the window's width less the sidebar's, so that the page's
    // first frame lays the head out once; the observer then keeps it true
    const side = this.sidebar.classList.contains('shut') ? 0 : parseFloat(this.sidebar.style.width) || 0;
    crowded(window.innerWidth - side);
    new ResizeObserver(() => crowded(head.clientWidth)).observe(head);
  }
}
