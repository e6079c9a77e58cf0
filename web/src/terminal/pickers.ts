// The sheets that pick a window, a pane or a session, the "+" menu and the
// keys guide; the desk's tabs and sidebar open the same prompts.

import { accountButton } from '../common/account';
import { errorOf, narrowed, read, send, version } from '../common/api';
import { confirmAndClose } from '../common/close';
import { button, coarsePointer, el, isKorean } from '../common/dom';
import type { Sheet } from '../common/sheet';
import { agentGroups, type Fold, type Line, type Part } from '../lib/agentgroups';
import { plural } from '../lib/words';
import { askingWindows } from '../lib/asking';
import type { PageConfig } from '../lib/config';
import { isRestored, type SessionInfo } from '../lib/format';
import { restoredText } from '../lib/restored';
import type { AgentPane, PaneRow, WindowInfo } from './page_types';
import type { AgentPanes } from './agent_panes';
import type { TerminalConnection } from './connection';
import type { MachineViews } from './machine';
import type { PageActions } from './page_actions';
import type { WindowList } from './window_list';

export interface PickersHost {
  session?: string;
  config: PageConfig;
  sheet: Sheet;
  offers(action: string): boolean;
  status(text: string, error?: boolean): void;
  runAction(action: string, arg?: unknown, target?: string): Promise<boolean>;
  windowAction(action: string, arg?: unknown): Promise<void>;
  // a pane the page zoomed itself, unzoomed when it leaves the window
  zoomed(pane: string): void;
  undoZoom(): Promise<void>;
  fetchWindows(): Promise<WindowInfo[]>;
  setWindows(list: WindowInfo[]): void;
  refreshWindowsSoon(): void;
  refreshAgents(): Promise<void>;
  panesOfWindow(w: WindowInfo): AgentPane[];
  endedTeams(): Set<string>;
  // the page's own terminal connections to count in a close question
  ownClients(): number;
  openMetrics(): void;
  openWhatsNew(): void;
  openMachines(): void;
}

// Which agent groups are open, for the tab's life.
const FOLDS_KEY = 'qv.nest.folds';
function folds(): Record<string, boolean> {
  try {
    const v = JSON.parse(sessionStorage.getItem(FOLDS_KEY) ?? '{}');
    return v && typeof v === 'object' ? v : {};
  } catch {
    return {};
  }
}
function keepFold(key: string, open: boolean): void {
  try {
    sessionStorage.setItem(FOLDS_KEY, JSON.stringify({ ...folds(), [key]: open }));
  } catch {
    // forgotten at the next list
  }
}

function row(label: string, meta: string, onPick: () => void, extras: (Node | null)[] = []): HTMLElement {
  const pick = el('button', { type: 'button', class: 'row-main' }, [el('span', { class: 'row-name', text: label }), el('span', { class: 'meta', text: meta })]);
  pick.addEventListener('click', onPick);
  return el('div', { class: 'row' }, [pick, ...extras]);
}

export class Pickers {
  constructor(private readonly h: PickersHost) {}

  teamEnded(w: WindowInfo): boolean {
    const panes = this.h.panesOfWindow(w);
    return panes.length > 0 && panes.every((p) => p.team?.role === 'teammate' && p.team.ended === true);
  }

  async windowPicker(): Promise<void> {
    const h = this.h;
    h.sheet.loading('windows');
    const [list, v] = await Promise.all([h.fetchWindows(), version(), h.refreshAgents()]);
    h.setWindows(list);
    const multiPane = (v?.panes ?? 0) >= 2;
    const waiting = new Set(askingWindows(list.flatMap((w) => h.panesOfWindow(w))));
    const rows = list.map((w) => {
      const name = w.name || `window ${w.index}`;
      const meta: string[] = [String(w.index)];
      if (multiPane && (w.panes ?? 0) >= 2) meta.push(`${w.panes} panes`);
      else if (w.command && w.command !== w.name) meta.push(w.command);
      if (isRestored(w) && w.restoredAgent) meta.push('resume line waits for Enter');
      const extras: (Node | null)[] = [];
      if (waiting.has(w.index)) extras.push(el('span', { class: 'badge asking-mark', text: 'asking', title: 'The agent in this window waits for you' }));
      if (isRestored(w)) extras.push(el('span', { class: 'badge', text: 'restored', title: restoredText(w) }));
      else if (this.teamEnded(w))
        extras.push(el('span', {
          class: 'badge',
          text: 'team ended',
          title: 'The agent team these Claude Code teammates were in has ended. Nothing will give them work again.',
        }));
      if (h.offers('rename-window'))
        extras.push(button('rename', async () => {
          const n = window.prompt('Window name', w.name ?? '');
          if (n === null) return;
          h.sheet.close();
          if (await h.runAction('goto-window', w.index)) await h.runAction('rename-window', n);
          h.refreshWindowsSoon();
        }, { class: 'row-action', title: 'Rename window' }));
      if (w.id)
        extras.push(button('close', async () => {
          h.sheet.close();
          await this.closeWindow(w);
        }, { class: 'row-action', title: 'Close window' }));
      const r = row(name, meta.join(' · '), () => {
        if (multiPane && (w.panes ?? 0) >= 2) void this.panePicker(w);
        else {
          h.sheet.close();
          void h.windowAction('goto-window', w.index);
        }
      }, extras);
      const groups = this.groupsOf(w);
      return groups ? el('div', { class: 'window-entry' }, [r, groups]) : r;
    });
    h.sheet.open(waiting.size ? `windows · ${waiting.size} asking` : 'windows', rows, 'No windows to show.');
  }

  async panePicker(w: WindowInfo): Promise<void> {
    const h = this.h;
    const a = await read('/api/panes', { query: { session: h.session, window: w.index } }).then(narrowed<PaneRow[]>());
    const panes = a.ok && Array.isArray(a.data) ? a.data : [];
    const name = w.name || `window ${w.index}`;
    const zoom = coarsePointer() && window.innerWidth < 600;
    const rows = [
      row('whole window', String(w.index), () => {
        h.sheet.close();
        void (async () => {
          await h.undoZoom();
          await h.windowAction('goto-window', w.index);
        })();
      }),
      ...panes.map((p) =>
        row(p.agent || p.title || p.command || `pane ${p.index ?? ''}`, [String(p.index ?? ''), p.command ?? '', p.state ?? ''].filter(Boolean).join(' · '), () => {
          h.sheet.close();
          void (async () => {
            await h.windowAction('goto-window', w.index);
            if (!p.id) return;
            if (zoom && h.offers('zoom-pane')) {
              if (await h.runAction('zoom-pane', undefined, p.id)) h.zoomed(p.id);
            } else await h.runAction('select-pane', undefined, p.id);
          })();
        }),
      ),
    ];
    const title = isKorean() ? `${name} · pane ${panes.length}개` : `${name} · ${plural(panes.length, 'pane')}`;
    h.sheet.open(title, rows, 'No windows to show.');
  }

  async closeWindow(w: WindowInfo): Promise<void> {
    const h = this.h;
    if (!h.session || !w.id) return;
    const r = await confirmAndClose({ kind: 'window', name: w.name ?? '', index: w.index, session: h.session, windowId: w.id, ownClients: h.ownClients() });
    if (r.kind === 'failed') h.status(`could not close: ${r.message}`, true);
    else if (r.kind === 'closed') {
      if (r.sessionClosed) location.href = '/sessions';
      else h.refreshWindowsSoon();
    }
  }

  async sessionPicker(): Promise<void> {
    const h = this.h;
    h.sheet.loading('sessions');
    const [a] = await Promise.all([read('/api/sessions').then(narrowed<SessionInfo[]>()), h.refreshAgents()]);
    const list = a.ok && Array.isArray(a.data) ? a.data.filter((s) => s && typeof s.name === 'string') : [];
    const ended = h.endedTeams();
    const rows = list.map((s) => {
      const badge = ended.has(s.name)
        ? el('span', { class: 'badge', text: 'team ended', title: 'Claude Code teammates are still running here after their team ended.' })
        : null;
      const meta = [typeof s.windows === 'number' ? plural(s.windows, 'window') : '', s.currentWindow ?? ''].filter(Boolean).join(' · ');
      const close = button('close', async () => {
        h.sheet.close();
        const r = await confirmAndClose({
          kind: 'session',
          name: s.name,
          session: s.name,
          windowCount: s.windows,
          ownClients: s.name === h.session ? h.ownClients() : 0,
        });
        if (r.kind === 'failed') h.status(`could not close: ${r.message}`, true);
        else if (r.kind === 'closed' && s.name === h.session) location.href = '/sessions';
      }, { class: 'row-action', title: 'Close session' });
      return row(s.name, meta, () => {
        h.sheet.close();
        if (s.name !== h.session) location.href = '/s/' + encodeURIComponent(s.name);
      }, [badge, close]);
    });
    const footer = h.config.signOut ? [accountButton(h.config)].filter((x): x is HTMLElement => !!x) : [];
    h.sheet.open('sessions', rows, 'No sessions to show.', footer);
  }

  plusMenu(): void {
    const h = this.h;
    const rows = [
      row('new window', '', () => {
        h.sheet.close();
        this.newWindow();
      }),
      row('new session', '', () => {
        h.sheet.close();
        this.newSession();
      }),
    ].filter((_r, i) => i === 1 || h.offers('new-window'));
    rows.push(
      row('this machine', 'memory, swap and CPU', () => h.openMetrics()),
      row('keys', 'what the multiplexer keys do', () => this.keysGuide()),
      row("what's new", 'in this version of qv', () => h.openWhatsNew()),
    );
    if (h.config.account) rows.push(row('my machines', typeof h.config.account.who === 'string' ? h.config.account.who : '', () => h.openMachines()));
    h.sheet.open('+', rows, '');
  }

  // A new window, named by the user or left to the shell.
  newWindow(): void {
    const h = this.h;
    const name = window.prompt('New window — a name, or leave it to the shell');
    if (name === null) return;
    void (async () => {
      await h.windowAction('new-window');
      if (name.trim() && (await h.runAction('rename-window', name.trim()))) h.refreshWindowsSoon();
    })();
  }

  // A new session, and its page.
  newSession(): void {
    const name = window.prompt('New session — its name');
    if (!name) return;
    void send('/api/sessions', 'POST', { name: name.trim() }).then((a) => {
      if (a.ok) location.href = '/s/' + encodeURIComponent(name.trim());
      else this.h.status(errorOf(a) || 'could not make that session', true);
    });
  }

  keysGuide(): void {
    const mux = this.h.config.mux;
    const prefix = mux === 'tmux' ? 'Ctrl-b' : mux === 'zellij' ? 'Ctrl-p' : '';
    const keys: [string, string][] = prefix
      ? [
          [`${prefix} then c`, 'a new window'],
          [`${prefix} then ,`, 'rename this window'],
          [`${prefix} then n / p`, 'next window, previous'],
          [`${prefix} then 0…9`, 'go to that window'],
          [`${prefix} then d`, 'leave it running and detach'],
          ...(mux === 'tmux'
            ? ([
                [`${prefix} then "`, 'split top and bottom'],
                [`${prefix} then %`, 'split left and right'],
                [`${prefix} then o`, 'next pane'],
                [`${prefix} then z`, 'make this pane the whole window'],
                [`${prefix} then [`, 'scroll back (q leaves)'],
              ] as [string, string][])
            : []),
        ]
      : [];
    keys.push(['two-finger swipe', 'previous and next window'], ['drag up and down', 'scroll back through what went past'], ['pinch', 'bigger and smaller text']);
    const hint = prefix ? `${prefix} is the prefix: press it, let go, then the next key.` : 'This session has no multiplexer, so there are no window keys.';
    this.h.sheet.open('keys', [...keys.map(([k, what]) => el('div', { class: 'row' }, [el('kbd', { text: k }), el('span', { class: 'meta', text: what })])), el('p', { class: 'note', text: hint })], '');
  }

  private memberLine(w: WindowInfo, l: Line): HTMLElement {
    const h = this.h;
    const b = el('button', { type: 'button', class: 'member' }, [el('span', { text: l.text }), el('span', { class: 'meta', text: l.meta })]);
    const pane = l.pane?.id;
    b.addEventListener('click', () => {
      h.sheet.close();
      void (async () => {
        await h.windowAction('goto-window', w.index);
        if (pane && h.offers('zoom-pane') && (await h.runAction('zoom-pane', undefined, pane))) h.zoomed(pane);
      })();
    });
    return b;
  }

  private renderPart(w: WindowInfo, p: Part): HTMLElement {
    if (!('head' in p)) return this.memberLine(w, p);
    const f = p as Fold;
    const stored = folds()[f.key];
    const d = el('details', { class: 'fold' }, [
      el('summary', {}, [el('span', { text: f.head }), el('span', { class: 'meta', text: f.tally })]),
      ...f.rows.map((l) => this.memberLine(w, l)),
    ]);
    d.open = stored ?? f.openByDefault;
    d.addEventListener('toggle', () => keepFold(f.key, d.open));
    if (f.completed.length) {
      const c = el('details', { class: 'fold' }, [el('summary', { text: `Completed (${f.completed.length})` }), ...f.completed.map((l) => this.memberLine(w, l))]);
      const k = f.key + ':done';
      c.open = folds()[k] ?? false;
      c.addEventListener('toggle', () => keepFold(k, c.open));
      d.append(c);
    }
    return d;
  }

  private groupsOf(w: WindowInfo): HTMLElement | null {
    const panes = this.h.panesOfWindow(w).sort((a, b) => (a.pane ?? 0) - (b.pane ?? 0));
    const g = agentGroups(panes, `${this.h.session ?? ''}:${w.index}`, Date.now());
    if (!g.rows.length && !g.parts.length) return null;
    return el('div', { class: 'groups' }, [
      ...g.rows.flatMap((r) => [this.memberLine(w, r), ...r.parts.map((p) => this.renderPart(w, p))]),
      ...g.parts.map((p) => this.renderPart(w, p)),
    ]);
  }
}

// What the terminal page gives its sheets.
export interface PageParts {
  session?: string;
  config: PageConfig;
  sheet: Sheet;
  offers(action: string): boolean;
  status(text: string, error?: boolean): void;
  actions: Pick<PageActions, 'run' | 'window' | 'zoomed' | 'undoZoom'>;
  windows: Pick<WindowList, 'fetch' | 'set' | 'refreshSoon'>;
  agentPanes: Pick<AgentPanes, 'refresh' | 'ofWindow' | 'endedTeams'>;
  conn: Pick<TerminalConnection, 'isOpen'>;
  machine: Pick<MachineViews, 'openMetrics' | 'openWhatsNew' | 'openMachines'>;
  desk: boolean;
}

// The terminal page's sheets, made of its parts.
export function pagePickers(p: PageParts): Pickers {
  return new Pickers({
    session: p.session,
    config: p.config,
    sheet: p.sheet,
    offers: p.offers,
    status: p.status,
    runAction: (action, arg, target) => p.actions.run(action, arg, target),
    windowAction: (action, arg) => p.actions.window(action, arg),
    zoomed: (pane) => p.actions.zoomed(pane),
    undoZoom: () => p.actions.undoZoom(),
    fetchWindows: () => p.windows.fetch(),
    setWindows: (list) => p.windows.set(list),
    refreshWindowsSoon: () => p.windows.refreshSoon(),
    refreshAgents: () => p.agentPanes.refresh(),
    panesOfWindow: (w) => p.agentPanes.ofWindow(w),
    endedTeams: () => p.agentPanes.endedTeams,
    ownClients: () => (p.conn.isOpen ? 1 : 0),
    openMetrics: () => void p.machine.openMetrics(),
    openWhatsNew: () => void p.machine.openWhatsNew(),
    openMachines: () => void p.machine.openMachines(p.config.control, p.desk ? 'Machines' : 'machines'),
  });
}
