// The CI board: a strip under the terminal with the GitHub Actions runs of
// the commit checked out in the pane in front; opened, a board of workflows
// and jobs, and the other checkouts agents work in on this machine.

import './changes.css';
import { errorOf, narrowed, query, read, request, send, type VersionReply } from '../common/api';
import { button, el, isKorean } from '../common/dom';
import { httpsAddress } from '../lib/addresses';
import {
  ageText,
  CI_OPEN_KEY,
  CI_SHOWN_KEY,
  groupName,
  jobDuration,
  mark,
  MARK_GLYPH,
  newestRun,
  nextDelay,
  opensHere,
  orderWorkflows,
  ownGroup,
  runnerText,
  sectioned,
  shownBoard,
  stateText,
  TEXTS,
  type CIBoard,
  type CIGroup,
  type CIJob,
  type CIOpenAsk,
  type CIOverview,
  type CIRun,
  type CIRunAnswer,
  type CIWorkflow,
  type Mark,
} from '../lib/ciboard';

export interface CIHost {
  // the active pane of the window in front, else its first
  pane(): Promise<string | null>;
  gotoWindow(session: string, window: number): Promise<void>;
  store: { get(key: string): string | null; set(key: string, value: string): void };
}

const OVERVIEW_EVERY_MS = 30000;

interface Where {
  pane: string;
  root?: string;
  remote?: string;
  elsewhere?: boolean;
}

export class CIBoardView {
  readonly element = el('div', { class: 'ci-strip hidden' });
  private readonly t = isKorean() ? TEXTS.ko : TEXTS.en;
  private available = false;
  private overviewOffered = false;
  private pane: string | null = null;
  private board: CIBoard | null = null;
  private overview: CIOverview | null = null;
  private overviewAt = 0;
  private overviewPane = '';
  private others = new Map<string, { g: CIGroup; board: CIBoard | null }>(); // opened other checkouts by root
  private details = new Map<number, CIJob[]>(); // jobs of runs read on demand
  private loadingRuns = new Set<number>();
  private ownFolded = false;
  private problem: { text: string; url: string | null } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = false;
  private again = false;

  constructor(private readonly host: CIHost) {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') void this.read();
      else this.stop();
    });
  }

  get on(): boolean {
    return this.host.store.get(CI_SHOWN_KEY) !== '0';
  }

  private get opened(): boolean {
    return this.host.store.get(CI_OPEN_KEY) === '1';
  }

  private visible(): boolean {
    return document.visibilityState !== 'hidden';
  }

  get isAvailable(): boolean {
    return this.available;
  }

  start(v: VersionReply | null): void {
    this.available = typeof v?.actionsBoard === 'number' && v.actionsBoard >= 1;
    this.overviewOffered = typeof v?.actionsBoards === 'number' && v.actionsBoards >= 1;
    if (this.available && this.on) void this.read();
  }

  // The settings sheet's switch.
  setOn(on: boolean): void {
    this.host.store.set(CI_SHOWN_KEY, on ? '1' : '0');
    if (on) void this.read();
    else {
      this.stop();
      this.element.classList.add('hidden');
    }
  }

  private stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(ms: number): void {
    this.stop();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.read();
    }, ms);
  }

  private setOpened(open: boolean): void {
    this.host.store.set(CI_OPEN_KEY, open ? '1' : '0');
    this.draw();
    if (open) void this.readOverview();
  }

  // One read at a time, never while the page is hidden or the board is off.
  async read(): Promise<void> {
    if (!this.available || !this.on || !this.visible()) return;
    if (this.inFlight) {
      this.again = true;
      return;
    }
    this.stop();
    this.inFlight = true;
    try {
      const pane = await this.host.pane();
      if (pane !== this.pane) {
        this.overview = null;
        this.overviewAt = 0;
        this.others.clear();
        this.details.clear();
        this.pane = pane;
      }
      if (!pane) {
        this.board = null;
      } else {
        const a = await read('/api/actions/board', { query: { pane } });
        this.board = a.ok && a.data && typeof a.data === 'object' ? a.data : null;
        await this.refreshDetails({ pane });
        await Promise.all([...this.others.values()].map(async (o) => (o.board = await this.readOther(o.g))));
      }
    } finally {
      this.inFlight = false;
    }
    if (!this.on) return;
    this.draw();
    if (this.opened) void this.readOverview();
    if (this.again) {
      this.again = false;
      void this.read();
    } else if (this.visible()) this.schedule(nextDelay(this.board));
  }

  private async readOther(g: CIGroup): Promise<CIBoard | null> {
    const a = await read('/api/actions/board', { query: { pane: g.pane, root: g.root, remote: g.remote } });
    return a.ok && a.data ? a.data : null;
  }

  // Runs still going are read again with every board; finished or gone ones
  // are dropped.
  private async refreshDetails(w: Where): Promise<void> {
    const going = new Map<number, CIRun>();
    for (const wf of this.board?.workflows ?? []) if (wf.run?.id) going.set(wf.run.id, wf.run);
    for (const id of [...this.details.keys()]) {
      const run = going.get(id);
      if (!run || run.status === 'completed') this.details.delete(id);
      else if (!run.jobs) await this.readRun(w, id);
    }
  }

  private async readRun(w: Where, id: number): Promise<void> {
    this.loadingRuns.add(id);
    const a = await read('/api/actions/run', { query: { pane: w.pane, root: w.root, remote: w.remote, id } }).then(narrowed<CIRunAnswer>());
    this.loadingRuns.delete(id);
    if (a.ok && Array.isArray(a.data?.run?.jobs)) this.details.set(id, a.data!.run!.jobs!);
  }

  private async readOverview(): Promise<void> {
    const pane = this.pane;
    if (!this.overviewOffered || !pane || !this.opened || document.visibilityState === 'hidden') return;
    if (this.overviewPane === pane && Date.now() - this.overviewAt < OVERVIEW_EVERY_MS) return;
    this.overviewAt = Date.now();
    this.overviewPane = pane;
    const a = await request<CIOverview>('/api/actions/boards' + query({ pane }));
    if (pane !== this.pane) return;
    this.overview = a.ok && a.data ? a.data : null;
    this.draw();
  }

  // ---- drawing ----

  private markEl(m: Mark): HTMLElement {
    return el('span', { class: `ci-mark ${m}`, text: MARK_GLYPH[m] });
  }

  private draw(): void {
    const b = this.board;
    if (!this.on || !this.available || !shownBoard(b)) {
      this.element.classList.add('hidden');
      return;
    }
    this.element.classList.remove('hidden');
    this.element.classList.toggle('open', this.opened);
    if (!this.opened) this.drawStrip(b!);
    else this.drawBoard(b!);
  }

  private drawStrip(b: CIBoard): void {
    const t = this.t;
    const parts: (HTMLElement | string)[] = [el('span', { class: 'ci-tag', text: t.tag })];
    if (b.pushed === false) parts.push(el('span', { class: 'ci-unpushed', text: t.notPushed }));
    for (const w of orderWorkflows(b.workflows ?? [])) {
      const r = w.run;
      if (!r) continue;
      const item = el('span', { class: 'ci-item' }, [this.markEl(mark(r.status, r.conclusion)), el('span', { class: 'ci-name', text: `${w.name ?? ''} #${r.number ?? ''}` })]);
      for (const j of this.jobsOf(r) ?? []) {
        const step = j.step?.number && j.step?.of ? ` ${j.step.number}/${j.step.of}` : '';
        item.append(el('span', { class: 'ci-job' }, [this.markEl(mark(j.status, j.conclusion)), el('span', { text: (j.name ?? '') + step })]));
      }
      parts.push(item);
    }
    const toggle = button('▲', (e) => {
      e.stopPropagation();
      this.setOpened(true);
    }, { class: 'ci-toggle', title: t.show });
    const line = el('div', { class: 'ci-line' }, parts);
    this.element.replaceChildren(line, toggle);
    this.element.onclick = () => this.setOpened(true);
  }

  private jobsOf(r: CIRun): CIJob[] | null {
    if (Array.isArray(r.jobs)) return r.jobs;
    return r.id ? this.details.get(r.id) ?? null : null;
  }

  private drawBoard(b: CIBoard): void {
    const t = this.t;
    this.element.onclick = null;
    const repoPage = httpsAddress(b.url);
    const head = el('div', { class: 'ci-head' }, [
      el('span', { class: 'ci-tag', text: t.tag }),
      el('span', { class: 'ci-repo', text: `${b.repo ?? ''} · ${b.branch ?? ''}` }),
      el('span', { class: 'spacer' }),
      repoPage ? el('a', { class: 'ci-github', href: repoPage, target: '_blank', rel: 'noopener noreferrer', text: t.openGitHub }) : '',
      button('▼', (e) => {
        e.stopPropagation(); // the folded strip's own click would open it again
        this.setOpened(false);
      }, { class: 'ci-toggle', title: t.hide }),
    ]);
    const rows: (HTMLElement | string)[] = [head];
    if (this.problem) {
      const url = this.problem.url;
      rows.push(el('p', { class: 'ci-problem error' }, [el('span', { text: this.problem.text + ' ' }), url ? el('a', { href: url, target: '_blank', rel: 'noopener noreferrer', text: t.openGitHub }) : '']));
    }
    const pane = this.pane ?? '';
    const own: Where = { pane, root: undefined };
    const o = this.overview;
    if (this.overviewOffered && o && sectioned(o, pane, b.root)) {
      const groups = o.groups ?? [];
      if (!groups.some((g) => ownGroup(g, pane, b.root))) rows.push(this.workflowsEl(b, own));
      rows.push(el('h3', { class: 'ci-section', text: t.checkouts }));
      for (const g of groups) rows.push(...this.groupRows(g, pane, b));
      const skipped = o.skipped ?? [];
      if (skipped.length) {
        rows.push(
          el('details', { class: 'ci-skipped' }, [
            el('summary', { text: t.skipped(skipped.length) }),
            ...skipped.map((s) => el('div', { class: 'ci-skip', text: `${s.name || s.pane || ''} · ${s.why ?? ''}` })),
          ]),
        );
      }
    } else rows.push(this.workflowsEl(b, own));
    this.element.replaceChildren(el('div', { class: 'ci-board' }, rows));
  }

  private groupRows(g: CIGroup, pane: string, b: CIBoard): HTMLElement[] {
    const t = this.t;
    const isOwn = ownGroup(g, pane, b.root);
    const newest = newestRun(g);
    let what: string;
    if (g.state && g.state !== 'ok') what = stateText(t, g.state);
    else if (g.pushed === false) what = t.notPushed;
    else if (newest) what = `${newest.w.name ?? ''} #${newest.run.number ?? ''} ${ageText(Date.now() - (Date.parse(newest.run.updatedAt ?? newest.run.createdAt ?? '') || Date.now()), t === TEXTS.ko)}`;
    else what = t.noRun;
    const line = button('', () => {
      if (isOwn) {
        this.ownFolded = !this.ownFolded;
        this.draw();
      } else void this.toggleOther(g);
    }, { class: 'ci-group' + (isOwn ? ' own' : '') });
    line.append(
      this.markEl(newest ? mark(newest.run.status, newest.run.conclusion) : 'neutral'),
      el('span', { class: 'ci-name', text: groupName(g) }),
      el('span', { class: 'meta', text: g.branch ?? '' }),
      isOwn ? el('span', { class: 'ci-here', text: t.here }) : '',
      el('span', { class: 'meta', text: what }),
      el('span', { class: 'meta', text: (g.owners ?? []).map((x) => x.name).filter(Boolean).join(', ') }),
    );
    const out: HTMLElement[] = [line];
    if (isOwn && !this.ownFolded) out.push(this.workflowsEl(b, { pane }));
    const other = g.root ? this.others.get(g.root) : undefined;
    if (!isOwn && other) {
      out.push(
        other.board && shownBoard(other.board)
          ? this.workflowsEl(other.board, { pane: g.pane!, root: g.root, remote: g.remote, elsewhere: !!g.machine })
          : el('p', { class: 'note', text: other.board ? stateText(t, other.board.state) : t.loading }),
      );
    }
    return out;
  }

  private async toggleOther(g: CIGroup): Promise<void> {
    if (!g.root || !g.pane || g.provider !== 'github' || (g.state && g.state !== 'ok')) return;
    if (this.others.has(g.root)) {
      this.others.delete(g.root);
      this.draw();
      return;
    }
    const entry = { g, board: null as CIBoard | null };
    this.others.set(g.root, entry);
    this.draw();
    entry.board = await this.readOther(g);
    this.draw();
  }

  private workflowsEl(b: CIBoard, where: Where): HTMLElement {
    const t = this.t;
    const ko = t === TEXTS.ko;
    const list = el('div', { class: 'ci-workflows' });
    if (b.pushed === false) list.append(el('p', { class: 'ci-unpushed', text: t.notPushed }));
    for (const w of orderWorkflows(b.workflows ?? [])) {
      const r = w.run;
      const head = el('div', { class: 'ci-workflow-head', tabindex: '0', role: 'button' }, [
        this.markEl(r ? mark(r.status, r.conclusion) : 'neutral'),
        el('span', { class: 'ci-name', text: w.name ?? '' }),
        r ? el('span', { class: 'meta', text: `#${r.number ?? ''}` }) : '',
        el('span', { class: 'meta', text: r ? ageText(Date.now() - (Date.parse(r.updatedAt ?? r.createdAt ?? '') || Date.now()), ko) : t.noRun }),
      ]);
      const readJobs = () => {
        if (!r?.id || Array.isArray(r.jobs) || this.details.has(r.id) || this.loadingRuns.has(r.id)) return;
        const id = r.id;
        void (async () => {
          const p = this.readRun(where, id);
          this.draw();
          await p;
          this.draw();
        })();
      };
      head.addEventListener('click', readJobs);
      head.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          readJobs();
        }
      });
      const box = el('div', { class: 'ci-workflow' }, [head]);
      const jobs = r ? this.jobsOf(r) : null;
      if (r?.id && this.loadingRuns.has(r.id)) box.append(el('p', { class: 'note', text: t.loading }));
      for (const j of jobs ?? []) box.append(this.jobEl(j, w, r!, where));
      list.append(box);
    }
    return list;
  }

  private jobEl(j: CIJob, w: CIWorkflow, r: CIRun, where: Where): HTMLElement {
    const t = this.t;
    const m = mark(j.status, j.conclusion);
    const here = opensHere(j, w, !!where.elsewhere);
    const page = httpsAddress(j.url);
    const step = m === 'running' && j.step?.number ? `${j.step.number}/${j.step.of ?? ''} ${j.step.name ?? ''}` : '';
    const b = button('', () => {
      if (here) void this.openLog(j, r, where);
      else if (page) window.open(page, '_blank', 'noopener,noreferrer');
    }, { class: 'ci-job-line', title: here ? t.openLog : t.openGitHub });
    b.append(
      this.markEl(m),
      el('span', { class: 'ci-name', text: j.name ?? '' }),
      step ? el('span', { class: 'meta', text: step }) : '',
      el('span', { class: 'meta', text: jobDuration(j, Date.now()) }),
      el('span', { class: 'meta ci-runner', text: runnerText(j) }),
    );
    return b;
  }

  private async openLog(j: CIJob, r: CIRun, where: Where): Promise<void> {
    const body: CIOpenAsk = { pane: where.pane, run: r.id, job: j.id };
    if (where.root) body.root = where.root;
    if (where.remote) body.remote = where.remote;
    const a = await send('/api/actions/open', 'POST', body);
    if (a.ok && typeof a.data?.session === 'string' && typeof a.data.window === 'number') {
      this.problem = null;
      await this.host.gotoWindow(a.data.session, a.data.window);
      return;
    }
    this.problem = { text: this.t.openFailed + (errorOf(a) ? ` (${errorOf(a)})` : ''), url: httpsAddress(j.url) };
    this.host.store.set(CI_OPEN_KEY, '1');
    this.draw();
  }
}
