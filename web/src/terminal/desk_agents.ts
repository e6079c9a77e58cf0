// The desk sidebar's agent parts: the marks of a window's agent (waiting,
// worker, coordinator, its role line and changes mark), workers drawn under
// their coordinator and teammates under their lead, the worker and teammate
// folds under a window, dragging one agent onto another, releasing a
// worker, the rows of workers whose coordinator is gone. Fetched with the
// first list that holds a watched pane, so a page without agents never
// loads them; desk.ts draws the rows themselves.

import './desk_agents.css';
import { errorOf, narrowed, send, type VersionReply } from '../common/api';
import { button, el } from '../common/dom';
import { deskGroups, type DeskGroupPane, type Fold, type Line } from '../lib/agentgroups';
import { asking, mainPanes, windowKey, type WatchedPane } from '../lib/desk';
import { coordinatorOf, dropRefusal, orphans, sessionSummary, workerGroup } from '../lib/deskagents';
import { plural } from '../lib/words';
import type { DeskHost, DeskWindow } from './desk';
import { openRoleField } from './role_field';
import type { Loose } from '../common/loose';
import type { AdoptAnswer as OrchAdopted } from '../wire/orch';

export interface DeskAgentsHost {
  host: DeskHost;
  tree: HTMLElement;
  panes(): WatchedPane[];
  sessionWindows(): Map<string, DeskWindow[]>;
  // a window's row as the desk draws it, with what this part gives it
  windowRow(session: string, w: DeskWindow, a?: RowAgent): HTMLElement;
  version(): VersionReply | null;
  // the sidebar's note, where what this part did is said
  note: HTMLElement;
  refresh(): Promise<void>;
  // no redraw of the tree while a row is dragged or a role written
  hold(what: 'drag' | 'role', on: boolean): void;
}

// What a window with a watched pane adds to its row: the marks after its
// name, its changes mark, how deep it stands under a coordinator, whether its
// menu has items of this part.
export interface RowAgent {
  pane: WatchedPane;
  ask: boolean;
  marks: (HTMLElement | string)[];
  changes: HTMLElement | '';
  depth: number;
  menu: boolean;
}

// One drawing of the tree: a session's summary and "?" for its head, a
// window's rows (none when it is drawn under its coordinator or lead) and
// the rows of workers whose coordinator is gone.
export interface TreeDrawing {
  summary(session: string): string;
  asks(session: string): HTMLElement | '';
  rows(session: string, w: DeskWindow): HTMLElement[];
  orphans: HTMLElement[];
}

const PANE_TYPE = 'text/x-qv-pane';

// What POST /api/orch/adopt answers that the drop reads: how each side was told.
type AdoptAnswer = Loose<OrchAdopted>;
const NEST_FOLD_KEY = 'quorvel.nestFold';

export class DeskAgents {
  private noteTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly d: DeskAgentsHost) {}

  private say(text: string, failure = false): void {
    const note = this.d.note;
    if (this.noteTimer) clearTimeout(this.noteTimer);
    note.textContent = text;
    note.classList.toggle('error', failure);
    note.classList.remove('hidden');
    this.noteTimer = setTimeout(() => note.classList.add('hidden'), failure ? 12000 : 6000);
  }

  private paneName(id: string): string {
    const p = this.d.panes().find((x) => x.id === id);
    if (!p) return id;
    const w = this.d.sessionWindows().get(p.session ?? '')?.find((x) => x.index === p.window);
    return w?.name || p.orch?.name || p.title || id;
  }

  // `folded`: the sessions whose windows are not shown.
  drawing(folded: string[]): TreeDrawing {
    const panes = this.d.panes();
    const sessionWindows = this.d.sessionWindows();
    const mains = mainPanes(panes);
    const byPane = new Map<string, { session: string; w: DeskWindow }>();
    for (const [session, ws] of sessionWindows) for (const w of ws) {
      const p = mains.get(windowKey(session, w.index));
      if (p?.id) byPane.set(p.id, { session, w });
    }
    // workers are drawn under their coordinator's window when it is shown
    const nestedUnder = (p: WatchedPane | undefined): string | null => {
      const c = p ? coordinatorOf(p) : null;
      return c && 'local' in c && byPane.has(c.local) && !folded.includes(byPane.get(c.local)!.session) ? c.local : null;
    };
    // a teammate whose lead's window is in the same session shows in the
    // lead's teammate group instead of the plain list
    const underLead = (session: string, p: WatchedPane | undefined): boolean => {
      const t = (p as DeskGroupPane | undefined)?.team;
      if (t?.role !== 'teammate' || !t.leadPane) return false;
      return [...mains.entries()].some(([k, m]) => m.id === t.leadPane && k.startsWith(session + '|') && (sessionWindows.get(session) ?? []).some((w) => windowKey(session, w.index) === k));
    };
    const windowRows = (session: string, w: DeskWindow, depth: number, seen: Set<string>): HTMLElement[] => {
      const p = mains.get(windowKey(session, w.index));
      if (!p) return [this.d.windowRow(session, w)];
      const name = w.name || `window ${w.index}`;
      const ask = asking(p);
      const workers = p.id ? [...byPane.entries()].filter(([id]) => nestedUnder(mains.get(windowKey(byPane.get(id)!.session, byPane.get(id)!.w.index))) === p.id).map(([id]) => id) : [];
      const c = coordinatorOf(p);
      const marks: (HTMLElement | string)[] = [p.orch?.role === 'worker' ? this.roleLine(p) : ''];
      if (c && 'machine' in c) marks.push(el('span', { class: 'mark cross', text: '⇄', title: `Its coordinator is on ${c.machine}` }));
      else if (c && depth === 0) marks.push(el('span', { class: 'mark', text: `↳ ${this.paneName(c.local)}`, title: `Worker of ${this.paneName(c.local)}. Right-click to release it.` }));
      else if (c) marks.push(el('span', { class: 'mark worker-dot', text: '•', title: `Worker of ${this.paneName(c.local)}. Right-click to release it.` }));
      if (workers.length) marks.push(el('span', { class: 'mark', text: depth === 0 ? 'coordinator' : `${workers.length}↓`, title: `Coordinates ${plural(workers.length, 'worker')}: ${workers.map((x) => this.paneName(x)).join(', ')}` }));
      if (ask) marks.push(el('span', { class: 'ask', text: '?', title: `Waiting for you: ${ask}` }));
      const changes = p.id && p.orch?.worktree && this.d.host.workerChanges ? this.changesMark(p.id, name, p.orch.fan) : '';
      const row = this.d.windowRow(session, w, { pane: p, ask: !!ask, marks, changes, depth, menu: !!(p.id && c) });
      if (p.id) this.dragAndDrop(row, p.id);
      const out: HTMLElement[] = [row];
      // a nested worker says where it runs, and its worktree
      if (depth > 0) {
        const where = session === this.d.host.session ? `${p.agent ?? 'agent'} · window ${w.index}` : `${session} · window ${w.index}`;
        out.push(el('div', { class: 'worker-where meta', text: where + (p.orch?.worktree ? ` · ⑂ ${p.orch.worktree}` : '') }));
        out[out.length - 1].style.paddingLeft = `${26 + 14 * depth}px`;
      }
      if (p.id) out.push(...this.groupsUnder(session, p, depth));
      if (depth < 4 && p.id && !seen.has(p.id) && workers.length) {
        const next = new Set([...seen, p.id]);
        out.push(this.workersFold(session, p.id, depth, workers.map((id) => mains.get(windowKey(byPane.get(id)!.session, byPane.get(id)!.w.index))!), (id) => {
          const at = byPane.get(id)!;
          return windowRows(at.session, at.w, depth + 1, next);
        }));
      }
      // a coordinator's window and its workers make a card, boxed three levels deep
      return workers.length && depth < 3 ? [el('div', { class: 'side-card', 'data-pane': p.id ?? '' }, out)] : out;
    };
    const ofSession = (session: string) => panes.filter((p) => p.session === session);
    return {
      summary: (session) => sessionSummary(ofSession(session)),
      asks: (session) => {
        const n = new Set(ofSession(session).filter((p) => asking(p) || p.state === 'waiting').map((p) => p.window)).size;
        return n ? el('span', { class: 'ask', text: '?', title: n === 1 ? 'A window waits for your answer' : `${n} windows wait for your answer` }) : '';
      },
      rows: (session, w) => {
        const p = mains.get(windowKey(session, w.index));
        return nestedUnder(p) || underLead(session, p) ? [] : windowRows(session, w, 0, new Set());
      },
      orphans: this.orphanRows(),
    };
  }

  private changesMark(pane: string, name: string, fan?: string): HTMLElement {
    return button('Δ', (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.d.host.workerChanges?.(pane, name);
    }, { class: 'mark changes-mark', title: fan ? `Changes · fan ${fan}` : 'Changes' });
  }

  private nestFolds(): Record<string, boolean> {
    try {
      const v = JSON.parse(sessionStorage.getItem(NEST_FOLD_KEY) ?? '{}');
      return v && typeof v === 'object' ? v : {};
    } catch {
      return {};
    }
  }

  private keepNestFold(key: string, open: boolean): void {
    try {
      sessionStorage.setItem(NEST_FOLD_KEY, JSON.stringify({ ...this.nestFolds(), [key]: open }));
    } catch {
      // forgotten with the tab
    }
  }

  private machine(): string {
    const v = this.d.version();
    return (typeof v?.slug === 'string' && v.slug) || v?.hostname || location.hostname;
  }

  // "Workers" with its tally over a card's workers, open at first; the done
  // ones folded under "Completed (<n>)".
  private workersFold(session: string, pane: string, depth: number, workers: WatchedPane[], rows: (id: string) => HTMLElement[]): HTMLElement {
    const folds = this.nestFolds();
    const g = workerGroup(workers);
    const key = `${this.machine()}/${session}/${pane}/workers`;
    const mark = g.folded === '?' ? el('span', { class: 'ask folded-mark', text: '?', title: 'A worker waits for your answer' }) : g.folded === 'busy' ? el('span', { class: 'busy folded-mark', text: '●', title: 'A worker is working' }) : '';
    const d = el('details', { class: 'fold side-group', 'data-group': 'workers' }, [
      el('summary', {}, [el('span', { text: 'Workers' }), el('span', { class: 'meta', text: g.tally }), mark]),
      ...g.active.flatMap((p) => rows(p.id!)),
    ]);
    d.open = folds[key] ?? true;
    d.addEventListener('toggle', () => this.keepNestFold(key, d.open));
    if (g.done.length) {
      const k = `${this.machine()}/${session}/${pane}/workers-done`;
      const c = el('details', { class: 'fold side-group', 'data-group': 'workers-done' }, [el('summary', { text: `Completed (${g.done.length})` }), ...g.done.flatMap((p) => rows(p.id!))]);
      c.open = folds[k] ?? false;
      c.addEventListener('toggle', () => this.keepNestFold(k, c.open));
      d.append(c);
    }
    d.style.marginLeft = `${12 + 14 * depth}px`;
    return d;
  }

  // The teammate and subagent groups under a window, for its main pane.
  private groupsUnder(session: string, main: WatchedPane, depth: number): HTMLElement[] {
    const panes = this.d.panes() as DeskGroupPane[];
    const folds = this.nestFolds();
    const line = (l: Line) => {
      const target = l.pane as DeskGroupPane | undefined;
      const b = el('button', { type: 'button', class: 'member' }, [el('span', { text: l.text }), el('span', { class: 'meta', text: l.meta })]);
      b.addEventListener('click', () => {
        const s = target?.session ?? session;
        const w = target?.window ?? (main.window as number);
        if (s === this.d.host.session) void this.d.host.gotoWindow(w);
        else location.href = `/s/${encodeURIComponent(s)}?w=${w}`;
      });
      return b;
    };
    const fold = (f: Fold) => {
      const d = el('details', { class: 'fold side-group', 'data-group': f.key.slice(f.key.lastIndexOf('/') + 1) }, [
        el('summary', {}, [el('span', { text: f.head }), el('span', { class: 'meta', text: f.tally })]),
        ...f.rows.map(line),
      ]);
      d.open = folds[f.key] ?? f.openByDefault;
      d.addEventListener('toggle', () => this.keepNestFold(f.key, d.open));
      if (f.completed.length) {
        const k = `${f.key}-done`;
        const c = el('details', { class: 'fold' }, [el('summary', { text: `Completed (${f.completed.length})` }), ...f.completed.map(line)]);
        c.open = folds[k] ?? false;
        c.addEventListener('toggle', () => this.keepNestFold(k, c.open));
        d.append(c);
      }
      d.style.marginLeft = `${26 + 14 * depth}px`;
      return d;
    };
    return deskGroups(main as DeskGroupPane, panes, `${this.machine()}/${session}/${main.id}`, Date.now()).map(fold);
  }

  // A worker's items in its window's menu: set a role, release it.
  menuItems(p: WatchedPane | undefined, close: () => void): HTMLElement[] {
    const c = p ? coordinatorOf(p) : null;
    if (!p?.id || !c) return [];
    const items: HTMLElement[] = [];
    if (this.rolesOffered()) {
      items.push(button('Set role…', () => {
        close();
        this.roleFieldFor(p);
      }));
    }
    const who = 'local' in c ? this.paneName(c.local) : `${c.pane} (${c.machine})`;
    items.push(button(`Release from ${who}`, () => (close(), void this.release(p.id!))));
    return items;
  }

  private rolesOffered(): boolean {
    return ((this.d.version()?.adoptBrief as number | undefined) ?? 0) >= 1;
  }

  // A worker's role line: its role, or "No role" for an adopted pane, which
  // a click turns into the role field when roles can be set.
  private roleLine(p: WatchedPane): HTMLElement | '' {
    const about = p.orch?.about?.trim();
    if (!about && !p.orch?.adopted) return '';
    const line = el('span', { class: 'role-line', text: about || 'No role', 'data-pane': p.id ?? '' });
    if (!about && p.id && this.rolesOffered()) {
      line.classList.add('settable');
      line.title = `Give ${this.paneName(p.id)} a role`;
      line.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        this.roleFieldFor(p, line);
      });
    }
    return line;
  }

  // The role field under a worker's window: in place of its role line, else
  // after its name.
  private roleFieldFor(p: WatchedPane, at?: HTMLElement): void {
    if (!p.id) return;
    const row = this.d.tree.querySelector<HTMLElement>(`.side-window[data-pane="${CSS.escape(p.id)}"]`);
    const where = at ?? row?.querySelector<HTMLElement>('.role-line') ?? null;
    let place = where;
    if (!place) {
      if (!row) return;
      place = el('span', { class: 'role-line' });
      row.querySelector('.window-name')?.after(place);
    }
    this.d.hold('role', true);
    const input = openRoleField(place, p.id, this.paneName(p.id), p.orch?.about, {
      report: (text, failure) => this.say(text, failure),
      done: () => {
        this.d.hold('role', false);
        if (!where) place?.remove();
        void this.d.refresh();
      },
    });
    // text is selected in the field, not the row dragged
    if (row) row.draggable = false;
    input.draggable = false;
  }

  // Workers whose coordinator pane is gone, above the session tree.
  private orphanRows(): HTMLElement[] {
    return orphans(this.d.panes()).map((p) => {
      const coordinator = p.orch?.parent ?? '';
      const name = this.paneName(p.id!);
      return el('div', {
        class: 'side-orphan',
        'data-pane': p.id!,
        title: `Worker of ${coordinator}, a pane that is not there now (its panes were renumbered, or it ended). Release it, or adopt it again by dragging its row onto an agent.`,
      }, [
        el('span', { class: 'warn', text: '⚠' }),
        el('span', { class: 'window-name', text: name }),
        el('span', { class: 'meta', text: `${p.agent ?? 'agent'} · window ${p.window ?? 0} · its coordinator ${coordinator} is gone` }),
        button('Release', () => void this.release(p.id!), { class: 'row-action', title: "Make it no one's worker" }),
      ]);
    });
  }

  async release(pane: string): Promise<void> {
    const name = this.paneName(pane);
    this.say(`Letting ${name} go…`);
    const a = await send('/api/orch/release', 'POST', { pane }, { timeoutMs: 70000 });
    if (a.ok) this.say(`${name} is no one's worker now.`);
    else this.say(`${name} was not let go: ${a.status === 404 ? "this machine's qv cannot do that yet (qv upgrade)" : errorOf(a) || `HTTP ${a.status}`}`, true);
    await this.d.refresh();
  }

  private dragAndDrop(row: HTMLElement, pane: string): void {
    const tip = () => document.querySelector('.drop-tip') ?? document.body.appendChild(el('div', { class: 'drop-tip' }));
    row.addEventListener('dragstart', (e) => {
      this.d.hold('drag', true);
      e.dataTransfer?.setData(PANE_TYPE, pane);
      (window as unknown as { __qvDrag?: string }).__qvDrag = pane;
    });
    row.addEventListener('dragend', () => {
      this.d.hold('drag', false);
      document.querySelector('.drop-tip')?.remove();
      for (const r of this.d.tree.querySelectorAll('.drop-ok, .drop-no')) r.classList.remove('drop-ok', 'drop-no');
    });
    row.addEventListener('dragover', (e) => {
      const child = (window as unknown as { __qvDrag?: string }).__qvDrag;
      if (!child) return;
      const why = dropRefusal(child, pane, this.d.panes(), (id) => this.paneName(id));
      row.classList.toggle('drop-ok', !why);
      row.classList.toggle('drop-no', !!why);
      const t = tip() as HTMLElement;
      t.textContent = why ? `Can't drop: ${why}` : `Drop here: Make ${this.paneName(child)} a worker of ${this.paneName(pane)}`;
      t.style.left = `${e.clientX + 12}px`;
      t.style.top = `${e.clientY + 12}px`;
      if (!why) e.preventDefault();
    });
    row.addEventListener('dragleave', () => row.classList.remove('drop-ok', 'drop-no'));
    row.addEventListener('drop', (e) => {
      e.preventDefault();
      const child = e.dataTransfer?.getData(PANE_TYPE) || (window as unknown as { __qvDrag?: string }).__qvDrag;
      (window as unknown as { __qvDrag?: string }).__qvDrag = undefined;
      this.d.hold('drag', false);
      document.querySelector('.drop-tip')?.remove();
      if (child) void this.adopt(child, pane);
    });
  }

  private async adopt(childId: string, parentId: string): Promise<void> {
    const child = this.paneName(childId);
    const target = this.paneName(parentId);
    const why = dropRefusal(childId, parentId, this.d.panes(), (id) => this.paneName(id));
    if (why) return this.say(why, true);
    this.say(`Making ${child} a worker of ${target}…`);
    const a = await send('/api/orch/adopt', 'POST', { parent: parentId, child: childId }, { timeoutMs: 70000 }).then(narrowed<AdoptAnswer>());
    if (!a.ok) this.say(`${child} was not adopted: ${a.status === 404 ? "this machine's qv cannot do that yet (qv upgrade)" : errorOf(a) || `HTTP ${a.status}`}`, true);
    else {
      const told = a.data?.told?.[a.data?.child ?? childId] === 'at turn end';
      this.say(`${child} is now a worker of ${target}, with its conversation so far.` + (told ? ' It is working, so it is told once its turn ends.' : ''));
    }
    await this.d.refresh();
  }
}
