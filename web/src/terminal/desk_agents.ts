// The desk sidebar's agent parts: a worker's role line and changes mark,
// the worker and teammate folds under a window, dragging one agent onto
// another, releasing a worker, the rows of workers whose coordinator is
// gone. Fetched with the first list that holds a watched pane, so a page
// without agents never loads them.

import './desk_agents.css';
import { errorOf, request, type VersionReply } from '../common/api';
import { button, el } from '../common/dom';
import { deskGroups, type DeskGroupPane, type Fold, type Line } from '../lib/agentgroups';
import { coordinatorOf, type WatchedPane } from '../lib/desk';
import { dropRefusal, orphans, workerGroup } from '../lib/deskagents';
import type { DeskHost } from './desk';
import { openRoleField } from './role_field';
import type { Loose } from '../common/loose';
import type { AdoptAnswer as OrchAdopted, AdoptBody } from '../wire/orch';

export interface DeskAgentsHost {
  host: DeskHost;
  tree: HTMLElement;
  panes(): WatchedPane[];
  version(): VersionReply | null;
  paneName(id: string): string;
  say(text: string, failure?: boolean): void;
  refresh(): Promise<void>;
  // no redraw of the tree while a row is dragged or a role written
  hold(what: 'drag' | 'role', on: boolean): void;
}

const PANE_TYPE = 'text/x-qv-pane';

// What POST /api/orch/adopt answers that the drop reads: how each side was told.
type AdoptAnswer = Loose<OrchAdopted>;
const NEST_FOLD_KEY = 'quorvel.nestFold';

export class DeskAgents {
  constructor(private readonly d: DeskAgentsHost) {}

  changesMark(pane: string, name: string, fan?: string): HTMLElement {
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
  workersFold(session: string, pane: string, depth: number, workers: WatchedPane[], rows: (id: string) => HTMLElement[]): HTMLElement {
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
  groupsUnder(session: string, main: WatchedPane, depth: number): HTMLElement[] {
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
    const who = 'local' in c ? this.d.paneName(c.local) : `${c.pane} (${c.machine})`;
    items.push(button(`Release from ${who}`, () => (close(), void this.release(p.id!))));
    return items;
  }

  private rolesOffered(): boolean {
    return ((this.d.version()?.adoptBrief as number | undefined) ?? 0) >= 1;
  }

  // A worker's role line: its role, or "No role" for an adopted pane, which
  // a click turns into the role field when roles can be set.
  roleLine(p: WatchedPane): HTMLElement | '' {
    const about = p.orch?.about?.trim();
    if (!about && !p.orch?.adopted) return '';
    const line = el('span', { class: 'role-line', text: about || 'No role', 'data-pane': p.id ?? '' });
    if (!about && p.id && this.rolesOffered()) {
      line.classList.add('settable');
      line.title = `Give ${this.d.paneName(p.id)} a role`;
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
    const input = openRoleField(place, p.id, this.d.paneName(p.id), p.orch?.about, {
      report: (text, failure) => this.d.say(text, failure),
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
  orphanRows(): HTMLElement[] {
    return orphans(this.d.panes()).map((p) => {
      const coordinator = p.orch?.parent ?? '';
      const name = this.d.paneName(p.id!);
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
    const name = this.d.paneName(pane);
    this.d.say(`Letting ${name} go…`);
    const a = await request('/api/orch/release', { method: 'POST', body: { pane } satisfies AdoptBody, timeoutMs: 70000 });
    if (a.ok) this.d.say(`${name} is no one's worker now.`);
    else this.d.say(`${name} was not let go: ${a.status === 404 ? "this machine's qv cannot do that yet (qv upgrade)" : errorOf(a) || `HTTP ${a.status}`}`, true);
    await this.d.refresh();
  }

  dragAndDrop(row: HTMLElement, pane: string): void {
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
      const why = dropRefusal(child, pane, this.d.panes(), (id) => this.d.paneName(id));
      row.classList.toggle('drop-ok', !why);
      row.classList.toggle('drop-no', !!why);
      const t = tip() as HTMLElement;
      t.textContent = why ? `Can't drop: ${why}` : `Drop here: Make ${this.d.paneName(child)} a worker of ${this.d.paneName(pane)}`;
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

  async adopt(childId: string, parentId: string): Promise<void> {
    const child = this.d.paneName(childId);
    const target = this.d.paneName(parentId);
    const why = dropRefusal(childId, parentId, this.d.panes(), (id) => this.d.paneName(id));
    if (why) return this.d.say(why, true);
    this.d.say(`Making ${child} a worker of ${target}…`);
    const a = await request<AdoptAnswer>('/api/orch/adopt', { method: 'POST', body: { parent: parentId, child: childId } satisfies AdoptBody, timeoutMs: 70000 });
    if (!a.ok) this.d.say(`${child} was not adopted: ${a.status === 404 ? "this machine's qv cannot do that yet (qv upgrade)" : errorOf(a) || `HTTP ${a.status}`}`, true);
    else {
      const told = a.data?.told?.[a.data?.child ?? childId] === 'at turn end';
      this.d.say(`${child} is now a worker of ${target}, with its conversation so far.` + (told ? ' It is working, so it is told once its turn ends.' : ''));
    }
    await this.d.refresh();
  }
}
