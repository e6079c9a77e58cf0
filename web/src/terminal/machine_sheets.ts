// The machine's sheets on the terminal page: the metrics, the ghost shells,
// the release notes, the uploads browser and the other machines. Their code
// is fetched when the first of them opens; the chips and bars that start
// with the page stay in machine.ts, whose state these read.

import './machine_sheets.css';
import type { Sheet } from '../common/sheet';
import { errorOf, narrowed, query, read, request, send, type VersionReply } from '../common/api';
import { button, el } from '../common/dom';
import { plural } from '../lib/words';
import { controlBase, machineRows, type MachineRecord } from '../lib/machinerows';
import { signed } from '../lib/pin';
import {
  compareVersions,
  parseVersion,
  type CleanScope,
  type GhostAnswer,
  type GhostTty,
  type Metrics,
  type Ptys,
  type Release,
  type WhatsNew,
} from '../lib/machine';
import {
  binarySize,
  checkedText,
  cleanConfirm,
  cleanResult,
  decimalSize,
  ghostCommand,
  groupGhosts,
  keepChoices,
  ptyFigures,
  ptySheetLine,
  releaseTitle,
  shareSize,
  shortAge,
  splitReleases,
  uploadTime,
  usageLine,
  viewableInline,
} from '../lib/machinesheets';
import type { MachineHost } from './machine';
import { line, svg } from './machine_draw';
import type { Listing as UploadListing, UploadEntry } from '../wire/uploads';
import type { Loose } from '../common/loose';

// Addresses that are settings of this build.
export const RELEASES_PAGE = 'https://quorvel.example/releases';
export const CONTROL_PLANE = 'https://quorvel.example';

const GHOSTS_SEEN = 'quorvel.ghosts.seen';

// What the sheets read of the machine views.
export interface MachineState {
  readonly host: MachineHost;
  readonly v: VersionReply | null;
  readonly ptys: Ptys | null;
  ghostCount: number | null;
  readHealth(): Promise<void>;
}

export class MachineSheets {
  constructor(
    private readonly m: MachineState,
    private readonly sheet: Sheet,
  ) {}

  private get host(): MachineHost {
    return this.m.host;
  }

  private get v(): VersionReply | null {
    return this.m.v;
  }

  private get ptys(): Ptys | null {
    return this.m.ptys;
  }

  private get ghostCount(): number | null {
    return this.m.ghostCount;
  }

  private set ghostCount(n: number | null) {
    this.m.ghostCount = n;
  }

  private readHealth(): Promise<void> {
    return this.m.readHealth();
  }

  async openMetrics(): Promise<void> {
    const s = this.sheet;
    s.loading('this machine');
    const [m, h] = await Promise.all([request<Metrics>('/api/metrics'), this.v?.ptys ? read('/api/health') : null]);
    if (!m.ok || !m.data) return s.open('this machine', [el('p', { class: 'note', text: 'This qv does not report machine metrics.' })], '');
    const samples = Array.isArray(m.data.samples) ? m.data.samples : [];
    if (!samples.length) return s.open('this machine', [el('p', { class: 'note', text: 'Collecting — nothing to draw yet.' })], '');
    const mach = m.data.machine ?? {};
    const last = samples.at(-1)!;
    const rows: HTMLElement[] = [];
    const chart = (cls: string, head: string, value: string, lines: SVGElement[]) => {
      const box = svg('svg', { viewBox: '0 0 300 48', preserveAspectRatio: 'none', class: 'chart' });
      box.append(...lines);
      rows.push(el('div', { class: `metric ${cls}` }, [el('div', { class: 'metric-head' }, [el('span', { text: head }), el('span', { class: 'metric-value', text: value })]), box as unknown as HTMLElement]));
    };
    const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
    if (num(mach.memTotal)) {
      let head = 'memory';
      if (num(last.qvRss)) head += ` · qv and its terminals ${shareSize(last.qvRss)} in ${plural(last.qvProcs ?? 0, 'process', 'processes')}`;
      if (num(last.qvSelfRss)) head += ` · qv itself ${shareSize(last.qvSelfRss)} in ${last.qvSelfProcs ?? 0}`;
      const t = mach.memTotal;
      chart('memory', head, `${binarySize(last.memUsed ?? 0)} of ${binarySize(t)}`, [
        line(samples.map((x) => x.memUsed), t, 300, 48, 'fill', true),
        line(samples.map((x) => x.qvRss), t, 300, 48, 'share'),
        line(samples.map((x) => x.qvSelfRss), t, 300, 48, 'self'),
      ]);
    }
    const swapTotal = num(last.swapTotal) ? last.swapTotal : mach.swapTotal;
    if (num(swapTotal) && swapTotal > 0) {
      const used = last.swapUsed ?? 0;
      const hot = used / swapTotal > 0.8;
      chart('swap', 'swap', `${binarySize(used)} of ${binarySize(swapTotal)} · ${Math.round((used / swapTotal) * 100)}%`, [
        line(samples.map((x) => x.swapUsed), swapTotal, 300, 48, hot ? 'fill hot' : 'fill', true),
        svg('line', { x1: 0, x2: 300, y1: 48 - 0.8 * 48, y2: 48 - 0.8 * 48, class: 'mark', 'stroke-dasharray': '4 3' }),
      ]);
    }
    let cpuHead = 'cpu';
    if (num(last.load1)) cpuHead += ` · load ${last.load1.toFixed(2)} on ${plural(mach.cpus ?? 0, 'core')}`;
    if (num(last.qvCpu)) cpuHead += ` · qv and its terminals ${last.qvCpu.toFixed(1)}%`;
    if (num(last.qvSelfCpu)) cpuHead += ` · qv itself ${last.qvSelfCpu.toFixed(1)}%`;
    chart('cpu', cpuHead, num(last.cpu) ? `${Math.round(last.cpu)}%` : '—', [
      line(samples.map((x) => x.cpu), 100, 300, 48, 'machine'),
      line(samples.map((x) => x.qvCpu), 100, 300, 48, 'share'),
      line(samples.map((x) => x.qvSelfCpu), 100, 300, 48, 'self'),
    ]);
    const p = h?.ok ? h.data?.ptys : null;
    if (this.v?.ptys && p) {
      const ghosts = num(p.ghosts) ? p.ghosts : this.ghostCount;
      rows.push(
        el('div', { class: 'metric terminals' }, [
          el('span', { text: ptySheetLine(p, ghosts) }),
          ghosts !== 0 ? button('Review ghost shells', () => void this.openGhosts(), { class: 'link' }) : '',
        ]),
      );
    }
    const minutes = Math.round((m.data.window ?? 0) / 60000);
    const secs = Math.round((m.data.every ?? 0) / 1000);
    rows.push(el('p', { class: 'note', text: `The last ${minutes} minutes, every ${secs} seconds. qv keeps them and nothing else does.` }));
    s.open('this machine', rows, '');
  }

  async openGhosts(): Promise<void> {
    const seen = Number(this.host.store.get(GHOSTS_SEEN) ?? '0') || 0;
    this.host.store.set(GHOSTS_SEEN, String(seen + 1));
    const title = `Ghost shells · ${this.v?.hostname || 'this machine'}`;
    const s = this.sheet;
    const explain = el('details', { class: 'ghost-explain' }, [
      el('summary', { text: 'What is this?' }),
      el('p', {
        text: `Shells qv started for windows that are gone. Nothing can type into them any more, but each still holds one of this computer's ${this.ptys?.max ?? '?'} terminals; when they run out, new windows can't open.`,
      }),
    ]);
    if (seen < 3) explain.setAttribute('open', '');
    const messages = el('div', { class: 'ghost-messages' });
    const say = (lines: string[]) => {
      messages.replaceChildren(...lines.map((t) => el('p', { class: 'ghost-message', text: t })));
      setTimeout(() => messages.replaceChildren(), 5000);
    };
    const failed = new Set<string>();
    const look = async (): Promise<void> => {
      const a = await read('/api/ptys', { timeoutMs: 20000 });
      if (a.status === 0) return s.open(title, [explain, messages, el('p', { class: 'note', text: `Could not reach ${this.v?.hostname || 'the machine'}.` })], '');
      draw(a.ok ? a.data : { supported: false, error: `qv answered ${a.status}` });
    };
    const draw = (g: GhostAnswer | null) => {
      const p = g?.ptys ?? this.ptys;
      const figures = p ? ptyFigures(p) : '';
      const rows: Node[] = [explain, messages];
      const all = g?.ghosts?.ttys;
      const list = Array.isArray(all) ? all.filter((t): t is GhostTty => typeof t?.tty === 'string') : undefined;
      if (!g || !list) {
        rows.push(el('p', { class: 'note ghost-summary', text: "Couldn't check for ghost shells." }), el('p', { class: 'meta', text: [figures && `${figures} in use`, g?.error].filter(Boolean).join(' · ') }));
        return s.open(title, rows, '');
      }
      this.ghostCount = list.length;
      if (!list.length) {
        const busy = p?.level === 'warn' || p?.level === 'critical';
        rows.push(el('p', { class: 'note ghost-summary', text: busy ? `No ghost shells. Open windows are using ${figures}; closing some frees them.` : `No ghost shells. ${figures} in use.` }));
        return s.open(title, rows, '');
      }
      const procs = list.reduce((n, t) => n + (t.procs ?? 1), 0);
      const scanned = g.ghosts?.scannedAt ?? Date.now();
      const ago = Math.max(0, (Date.now() - (scanned > 1e12 ? scanned : scanned * 1000)) / 1000);
      rows.push(
        el('div', { class: 'ghost-summary' }, [
          el('span', { text: `${plural(list.length, 'ghost shell')} · ${plural(procs, 'process', 'processes')}${figures ? ` · ${figures}` : ''}` }),
          button(`Clean up all ${list.length}`, () => void clean({ kind: 'all', rows: list }), { class: 'danger' }),
        ]),
        el('p', { class: 'meta' }, [`Checked ${checkedText(ago)} · `, button('Check again', () => void look(), { class: 'link' })]),
      );
      for (const grp of groupGhosts(list)) {
        const d = el('details', { class: 'ghost-group' });
        if (!grp.folded) d.setAttribute('open', '');
        d.append(
          el('summary', {}, [
            el('strong', { text: grp.name }),
            grp.parent ? el('span', { class: 'meta', text: ` ${grp.parent}` }) : '',
            el('span', { class: 'meta', text: ` ${grp.rows.length} · ${grp.range}` }),
            button(`Clean up ${grp.rows.length}`, (e) => (e.preventDefault(), void clean({ kind: 'group', rows: grp.rows, folder: grp.folder }))),
          ]),
          ...grp.rows.map((t) => ghostRow(t, grp.folder)),
        );
        rows.push(d);
      }
      s.open(title, rows, '');
    };
    const ghostRow = (t: GhostTty, folder: string) => {
      const more = (t.procs ?? 1) > 1 ? ` +${(t.procs ?? 1) - 1}` : '';
      const d = el('details', { class: 'ghost-row', 'data-tty': t.tty });
      d.append(
        el('summary', {}, [
          el('span', { class: 'ghost-cmd', text: ghostCommand(t.argv) + more }),
          el('span', { class: 'meta', text: ` ${t.tty} · ${shortAge(t.ageSec ?? 0)}` }),
          failed.has(t.tty) ? el('span', { class: 'bad', text: " Didn't stop" }) : '',
          button(failed.has(t.tty) ? 'Try again' : 'Clean up', (e) => (e.preventDefault(), void clean({ kind: 'row', row: t, folder }))),
        ]),
        el('pre', { text: t.argv ?? '' }),
        el('p', { class: 'meta', text: `pid ${(t.pids ?? []).join(', ')} · started ${t.startedAt ? new Date(t.startedAt > 1e12 ? t.startedAt : t.startedAt * 1000).toLocaleString() : '?'}` }),
        t.cwd ? el('p', { class: 'meta' }, [t.cwd + ' ', button('Copy path', () => void navigator.clipboard?.writeText(t.cwd!).then(() => this.host.flash('copied'), () => this.host.flash('could not copy')), { class: 'link' })]) : '',
      );
      return d;
    };
    const host = this.v?.hostname || 'the machine';
    const clean = async (scope: CleanScope): Promise<void> => {
      const ttys = scope.kind === 'row' ? [scope.row.tty] : scope.rows.map((r) => r.tty);
      const dry = await send('/api/ptys/clean', 'POST', { ttys }, { timeoutMs: 30000 });
      if (!dry.ok || !dry.data) return say([`Couldn't reach ${host}. Nothing was cleaned up.`]);
      const c = cleanConfirm(scope, dry.data, host);
      if (!c) {
        say(['Nothing to clean up: these changed since the list was read.']);
        return void look().then(() => say(['Nothing to clean up: these changed since the list was read.']));
      }
      if (!(await this.confirm(messages, c))) return;
      const run = await send('/api/ptys/clean', 'POST', { ttys, run: true }, { timeoutMs: 60000 });
      if (run.status === 0) return say([`${host} didn't answer. Some may have been cleaned up; the list refreshes when it does.`]);
      if (!run.ok || !run.data) return say([`Couldn't reach ${host}. Nothing was cleaned up.`]);
      for (const e of run.data.ttys ?? []) {
        if (typeof e.tty !== 'string') continue;
        if (e.state === 'left') failed.add(e.tty);
        else failed.delete(e.tty);
      }
      if ((run.data.freed ?? 0) > 0) this.host.freed();
      const lines = cleanResult(run.data);
      if (run.data.after) draw(run.data.after);
      else await look();
      say(lines);
      void this.readHealth();
    };
    s.loading(title);
    await look();
  }

  // A confirmation card inside the sheet; Enter and Escape cancel.
  private confirm(slot: HTMLElement, c: { title: string; text: string; note: string; go: string }): Promise<boolean> {
    return new Promise((done) => {
      const finish = (yes: boolean) => {
        card.remove();
        document.removeEventListener('keydown', keys, true);
        done(yes);
      };
      const keys = (e: KeyboardEvent) => {
        if (e.key === 'Enter' || e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        }
      };
      const card = el('div', { class: 'confirm', role: 'alertdialog' }, [
        el('strong', { text: c.title }),
        el('p', { text: c.text }),
        c.note ? el('p', { class: 'meta', text: c.note }) : '',
        el('div', { class: 'row' }, [button('Cancel', () => finish(false)), button(c.go, () => finish(true), { class: 'danger confirm-go' })]),
      ]);
      document.addEventListener('keydown', keys, true);
      slot.before(card);
    });
  }

  // since: the version stored before an upgrade; null when opened by hand.
  async openWhatsNew(since: string | null = null): Promise<void> {
    const s = this.sheet;
    s.open("What's new", [el('p', { class: 'note', text: 'Reading the changelog…' })], '');
    const a = await read('/api/whatsnew', { timeoutMs: 20000 }).then(narrowed<WhatsNew>());
    if (!a.ok || !Array.isArray(a.data?.releases)) {
      return s.open("What's new", [el('p', { class: 'note', text: `Could not read the changelog: ${errorOf(a) || (a.status ? `HTTP ${a.status}` : 'no answer')}` }), button('Try again', () => void this.openWhatsNew(since))], '');
    }
    const { renderMarkdown } = await import('../markdown/render');
    const running = (typeof this.v?.version === 'string' && this.v.version) || a.data!.version || '';
    const { fresh, earlier } = splitReleases(a.data!.releases!, running, since && parseVersion(since) ? since : null);
    const sub = since && fresh.length > 1 ? `${fresh.length} releases since v${since.replace(/^v/, '')}` : running ? `qv v${running.replace(/^v/, '')}` : 'qv';
    const head = el('div', { class: 'whatsnew-head' }, [
      el('span', { class: 'whatsnew-icon', text: '✦' }),
      el('strong', { text: "What's new" }),
      el('span', { class: 'meta whatsnew-sub', text: sub }),
      el('a', { href: RELEASES_PAGE, target: '_blank', rel: 'noopener noreferrer', text: 'All releases ↗' }),
      button('✕', () => s.close(), { title: 'back to the terminal (Esc)' }),
    ]);
    const card = (r: Release, isFresh: boolean) => {
      const changes = (r.changes ?? []).filter((c) => typeof c === 'string');
      const list = el('ul', {}, changes.map((c) => el('li', { text: c })));
      const body: Node[] = [];
      if (r.notes) {
        const notes = renderMarkdown(r.notes);
        notes.classList.add('release-notes');
        body.push(notes);
        if (changes.length) body.push(el('details', {}, [el('summary', { text: `▸ ${plural(changes.length, 'change')}` }), list]));
      } else if (changes.length) body.push(list);
      return el('article', { class: 'release' + (isFresh ? ' fresh' : ''), 'data-version': r.version }, [
        el('div', { class: 'release-head' }, [
          el('strong', { text: r.version }),
          compareVersions(r.version, running) === 0 ? el('span', { class: 'chip', text: "You're on this one" }) : '',
          el('span', { class: 'meta', text: (r.date ?? '').slice(0, 10) }),
        ]),
        el('div', { class: 'release-title', text: releaseTitle(r) }),
        ...body,
      ]);
    };
    const rows: Node[] = [head, ...fresh.map((r) => card(r, true))];
    if (earlier.length) {
      const more = el('div', { class: 'earlier' });
      let shown = 0;
      const grow = (n: number) => {
        more.append(...earlier.slice(shown, shown + n).map((r) => card(r, false)));
        shown = Math.min(earlier.length, shown + n);
        moreButton.classList.toggle('hidden', shown >= earlier.length);
      };
      const moreButton = button('Show more', () => grow(10), { class: 'link' });
      rows.push(el('h3', { text: 'EARLIER' }), more, moreButton);
      grow(5);
    }
    s.open("What's new", rows, '');
  }

  // ---- uploads ----

  async openUploads(dir = ''): Promise<void> {
    const s = this.sheet;
    type Entry = Loose<UploadEntry> & Pick<UploadEntry, 'name'>;
    type Listing = Loose<Omit<UploadListing, 'entries'>> & { entries?: Entry[] };
    const a = await read('/api/uploads', { query: { dir }, timeoutMs: 20000 }).then(narrowed<Listing>());
    if (a.status === 404 && dir) return this.openUploads(dir.split('/').slice(0, -1).join('/'));
    if (!a.ok || !a.data) return s.open('uploads', [el('p', { class: 'note', text: 'The machine did not answer. Try again in a moment.' })], '');
    const u = a.data;
    const parts = dir ? dir.split('/') : [];
    const crumbs = el('nav', { class: 'crumbs' }, [
      button('Uploads', () => void this.openUploads(''), { class: 'link' }),
      ...parts.flatMap((p, i) => [' › ', button(p, () => void this.openUploads(parts.slice(0, i + 1).join('/')), { class: 'link' })]),
    ]);
    const keep = el('select', { class: 'keep' });
    for (const [days, label] of keepChoices(u.keepDays)) {
      const o = el('option', { value: String(days), text: label });
      if (days === u.keepDays) o.selected = true;
      keep.append(o);
    }
    keep.addEventListener('change', async () => {
      const days = Number(keep.value);
      const label = keep.selectedOptions[0]?.textContent ?? '';
      const r = await send('/api/uploads/keep', 'PUT', { keepDays: days }, { timeoutMs: 30000 });
      if (!r.ok) return this.host.flash('could not change it');
      const after = await read('/api/uploads', { query: { dir } }).then(narrowed<Listing>());
      const before = u.usage?.files ?? 0;
      const now = after.data?.usage?.files ?? r.data?.usage?.files ?? before;
      this.host.flash(label.toLowerCase() + (now < before ? ` — ${before - now} older removed` : ''));
      void this.openUploads(dir);
    });
    const use = usageLine(u.usage);
    const rows: Node[] = [el('div', { class: 'uploads-bar' }, [crumbs, keep]), el('p', { class: 'meta uploads-usage' + (use.low ? ' low' : ''), text: use.text })];
    const entries = (u.entries ?? []).filter((e) => e && typeof e.name === 'string');
    const now = new Date();
    const pathOf = (e: Entry) => (dir ? `${dir}/${e.name}` : e.name);
    const fileURL = (e: Entry, inline: boolean) => signed('/api/uploads/file' + query({ path: pathOf(e), inline: inline ? 1 : undefined }));
    for (const e of entries) {
      const isDir = e.kind === 'dir';
      const open = button(isDir ? `▸ ${e.name}` : e.name, () => {
        if (isDir) return void this.openUploads(pathOf(e));
        if (viewableInline(e.name)) window.open(fileURL(e, true), '_blank', 'noopener,noreferrer');
        else location.assign(fileURL(e, false));
      }, { class: 'upload-name' });
      const remove = button('✕', async () => {
        const q = !isDir ? `Remove ${e.name} from the machine?` : e.items ? `Remove the folder ${e.name} and the ${plural(e.items, 'item')} in it from the machine?` : `Remove the empty folder ${e.name}?`;
        if (!window.confirm(q)) return;
        const r = await send('/api/uploads/file', 'DELETE', undefined, { query: { path: pathOf(e) }, timeoutMs: 30000 });
        this.host.flash(r.ok ? 'removed' : 'could not remove it');
        if (r.ok) void this.openUploads(dir);
      }, { title: 'remove' });
      rows.push(
        el('div', { class: 'row upload-row', 'data-kind': isDir ? 'dir' : 'file' }, [
          open,
          el('span', { class: 'meta', text: isDir ? plural(e.items ?? 0, 'item') : `${decimalSize(e.size ?? 0)} · ${uploadTime(e.modified ?? 0, now)}` }),
          !isDir ? el('a', { href: fileURL(e, false), title: 'download', text: '⤓', download: e.name }) : '',
          button('⧉', () => void navigator.clipboard?.writeText(`${u.root ?? ''}/${pathOf(e)}`).then(() => this.host.flash('path copied'), () => this.host.flash('could not copy')), { title: 'copy the path' }),
          remove,
        ]),
      );
    }
    if (!entries.length) rows.push(el('p', { class: 'note', text: dir ? 'This folder is empty.' : 'No uploads yet. Files sent from a phone or Compose land here.' }));
    if (u.truncated) rows.push(el('p', { class: 'note', text: 'The first 2000 are shown.' }));
    s.open('uploads', rows, '');
  }

  // ---- my machines ----

  async openMachines(control: string | undefined, title = 'machines'): Promise<void> {
    const s = this.sheet;
    const base = controlBase(control, CONTROL_PLANE);
    s.loading(title);
    const a = await request<MachineRecord[] | { machines?: MachineRecord[] }>('/api/machines', { timeoutMs: 15000 });
    const list = Array.isArray(a.data) ? a.data : Array.isArray((a.data as { machines?: MachineRecord[] } | null)?.machines) ? (a.data as { machines: MachineRecord[] }).machines : null;
    if (!a.ok || !list) {
      return s.open(title, [el('p', { class: 'note' }, ['The machine list is not available from here. ', el('a', { href: `${base}/`, target: '_blank', rel: 'noopener noreferrer', text: 'Open the dashboard' })])], '');
    }
    const rows = machineRows(list, { slug: typeof this.v?.slug === 'string' ? this.v.slug : undefined, hostname: typeof this.v?.hostname === 'string' ? this.v.hostname : undefined });
    const links: HTMLElement[] = [];
    const body: Node[] = [el('div', { class: 'row machine-here', title: 'This page is on it' }, [el('span', { text: '✓' }), el('strong', { text: (typeof this.v?.hostname === 'string' && this.v.hostname) || 'this machine' })])];
    if (!rows.length) body.push(el('p', { class: 'note', text: 'No other machines on this account. Run `qv login` on one.' }));
    else body.push(el('h3', { text: 'OTHER MACHINES' }));
    for (const m of rows) {
      if (m.online) {
        const link = el('a', { class: `row machine-link tone-${m.tone}`, href: `${base}/m/${encodeURIComponent(m.slug)}`, title: `Open ${m.name}`, target: '_blank', rel: 'noopener noreferrer' }, [el('span', { text: m.name }), el('span', { class: 'meta', text: m.line })]);
        links.push(link);
        body.push(link);
      } else body.push(el('div', { class: 'row machine-off', title: `${m.name} — ${m.line}` }, [el('span', { text: m.name }), el('span', { class: 'meta', text: m.line })]));
    }
    // up and down move between the links, round at the ends
    for (const [i, link] of links.entries())
      link.addEventListener('keydown', (e) => {
        if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
        e.preventDefault();
        links[(i + (e.key === 'ArrowDown' ? 1 : links.length - 1)) % links.length].focus();
      });
    s.open(title, body, '');
    links[0]?.focus();
  }
}
