// The machine views of the terminal page: the memory spark line, the
// terminal figures chip, the usage guard chip, the hooks bar and the release
// notes' opening at start; the guard chip's and the hooks bar's drawing is in
// machine_bars.ts, fetched once an answer has one to show, the spark line's
// in machine_draw.ts, fetched with the first sample on a page without the
// desk, and the sheets they open are in machine_sheets.ts, fetched when the
// first opens. Texts and decisions come from lib/machine.

import { narrowed, read, type VersionReply } from '../common/api';
import { addStyle, button, el } from '../common/dom';
import { once } from '../common/once';
import type { Sheet } from '../common/sheet';
import { browserStream, type LiveStream } from '../lib/stream';
import {
  hooksOffer,
  memFraction,
  memLevel,
  ptyChip,
  readHooksSeen,
  sparkTitle,
  statusReading,
  swapFraction,
  whatsNewAtStart,
  type Level,
  type Metrics,
  type Ptys,
  type Sample,
  type WhatsNew,
} from '../lib/machine';
import machineStyle from './machine.css?inline';

// its rules come with its code, after the page's own
addStyle(machineStyle);

const WHATS_NEW_SEEN = 'quorvel.whatsNew.seen';
const HOOKS_KEY = 'quorvel.hooksbar';

export interface MachineHost {
  session?: string;
  actionsOffered: boolean;
  desk: boolean; // the guard chip stands in the desk's status bar
  // the page's sheet, made with the first that opens
  sheet(): Promise<Sheet>;
  flash(text: string): void;
  settings(): void;
  // a page waiting on "no free terminals" reconnects when some were freed
  freed(): void;
  store: { get(key: string): string | null; set(key: string, value: string): void };
}

export class MachineViews {
  readonly spark = button('', () => void this.openMetrics(), { class: 'spark hidden', title: 'this machine' });
  readonly reading = button('', () => void this.openMetrics(), { class: 'status-metrics hidden' });
  readonly ptyChip = button('', () => void this.openGhosts(), { class: 'pty-chip hidden' });
  readonly guardChip = button('', () => this.host.settings(), { class: 'guard-chip hidden' });
  readonly hooksBar = el('div', { class: 'hooks-bar hidden', role: 'status' });
  v: VersionReply | null = null;
  private samples: Sample[] = [];
  private machine: Metrics['machine'] = {};
  private stream: LiveStream | null = null;
  ptys: Ptys | null = null;
  ghostCount: number | null = null;
  private hookTimer: ReturnType<typeof setInterval> | null = null;

  constructor(readonly host: MachineHost) {}

  start(v: VersionReply | null): void {
    this.v = v;
    if (v?.metrics) this.watchMetrics();
    if (v?.ptys && this.host.actionsOffered) this.every(15000, () => this.readHealth());
    if (v?.usageGuard && this.host.actionsOffered && this.host.desk) this.every(60000, () => this.readGuard(), false);
    if (this.host.actionsOffered) {
      void this.readHooks();
      this.hookTimer = setInterval(() => {
        if (document.visibilityState === 'visible') void this.readHooks();
      }, 30000);
    }
    if (v?.whatsNew && this.host.actionsOffered) void this.whatsNewAtStart();
  }

  private every(ms: number, fn: () => Promise<void>, onlyVisible = true): void {
    void fn();
    setInterval(() => {
      if (!onlyVisible || document.visibilityState === 'visible') void fn();
    }, ms);
    if (onlyVisible)
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') void fn();
      });
  }

  // ---- spark line and metrics sheet ----

  private watchMetrics(): void {
    const take = (data: string, whole: boolean) => {
      try {
        const j = JSON.parse(data);
        if (whole) {
          this.machine = j.machine ?? {};
          this.samples = Array.isArray(j.samples) ? j.samples.slice(-60) : [];
        } else if (j && typeof j === 'object') {
          this.samples = [...this.samples, j].slice(-60);
        }
        this.drawSpark();
      } catch {
        // a broken event is skipped
      }
    };
    this.stream = browserStream('/api/metrics/stream')
      .on('snapshot', (d) => take(d, true))
      .on('sample', (d) => take(d, false))
      .start();
  }

  private drawSpark(): void {
    const last = this.samples.at(-1);
    const level = memLevel(last, this.machine);
    // the head's spark line, on a page without the desk: its drawing comes with the first sample
    if (!this.host.desk) {
      const used = this.samples.map((s) => s.memUsed);
      const total = this.machine?.memTotal ?? 0;
      const title = sparkTitle(last, this.machine);
      void this.draw().then((d) => {
        d.sparkLine(this.spark, used, total, level !== 'ok');
        this.spark.className = `spark level-${level}`;
        this.spark.title = title;
      });
    }
    const r = statusReading(last, this.machine);
    this.reading.textContent = r;
    this.reading.className = `status-metrics level-${level}` + (r ? '' : ' hidden');
    this.reading.dataset.mem = String(memFraction(last, this.machine) ?? '');
    this.reading.dataset.swap = String(swapFraction(last, this.machine) ?? '');
  }


  // ---- terminal figures and ghost shells ----

  async readHealth(): Promise<void> {
    const a = await read('/api/health', { timeoutMs: 10000 });
    if (!a.ok || !a.data?.ptys) return;
    this.ptys = a.data.ptys;
    const c = ptyChip(this.ptys);
    this.ptyChip.classList.toggle('hidden', !c);
    this.ptyChip.classList.toggle('critical', this.ptys.level === 'critical');
    if (c) {
      this.ptyChip.textContent = c.text;
      this.ptyChip.title = c.title;
    }
  }


  // ---- usage guard ----

  // The chip's code comes once the guard is on.
  private async readGuard(): Promise<void> {
    const a = await read('/api/usage', { timeoutMs: 20000 });
    if (!a.ok) return;
    const g = a.data?.guard;
    if (g?.on) (await this.bars()).drawGuard(this.guardChip, g);
    else this.guardChip.classList.add('hidden');
  }

  // ---- hooks bar ----

  // The bar's code comes once it has an agent to offer hooks for.
  async readHooks(): Promise<void> {
    const seen = readHooksSeen(this.host.store.get(HOOKS_KEY));
    if (seen.never) return this.hooksBar.classList.add('hidden');
    const a = await read('/api/agents', { timeoutMs: 15000 });
    if (!a.ok || !a.data) return;
    const sets = a.data.hookSets;
    const panes = (a.data.panes ?? []).filter((p) => p && (!this.host.session || p.session === this.host.session));
    const offer = hooksOffer(sets, panes.map((p) => p.agent), seen);
    if (!offer) {
      if (!this.hooksBar.dataset.busy) this.hooksBar.classList.add('hidden');
      return;
    }
    (await this.bars()).offerHooks(this.hooksBar, offer, this.host.store, HOOKS_KEY);
  }

  private readonly bars = once(() => import('./machine_bars'));

  private readonly draw = once(() => import('./machine_draw'));

  // ---- what's new ----

  private machineKey(): string {
    return (typeof this.v?.slug === 'string' && this.v.slug) || (typeof this.v?.hostname === 'string' && this.v.hostname) || location.host;
  }

  private seenVersions(): Record<string, string> {
    try {
      const v = JSON.parse(this.host.store.get(WHATS_NEW_SEEN) ?? '{}');
      return v && typeof v === 'object' ? v : {};
    } catch {
      return {};
    }
  }

  private async whatsNewAtStart(): Promise<void> {
    const running = this.v?.version;
    const seen = this.seenVersions();
    const stored = typeof seen[this.machineKey()] === 'string' ? seen[this.machineKey()] : null;
    let d = whatsNewAtStart(running, stored, null);
    if (d.open) {
      const a = await read('/api/whatsnew', { timeoutMs: 20000 }).then(narrowed<WhatsNew>());
      if (a.ok && Array.isArray(a.data?.releases)) d = whatsNewAtStart(running, stored, a.data!.releases!);
    }
    if (d.store) this.host.store.set(WHATS_NEW_SEEN, JSON.stringify({ ...seen, [this.machineKey()]: running }));
    if (d.open) void this.openWhatsNew(stored);
  }


  // The sheets' code is fetched when the first of them opens.
  private readonly sheet = once(() => Promise.all([import('./machine_sheets'), this.host.sheet()]).then(([{ MachineSheets }, s]) => new MachineSheets(this, s)));

  async openMetrics(): Promise<void> {
    await (await this.sheet()).openMetrics();
  }

  async openGhosts(): Promise<void> {
    await (await this.sheet()).openGhosts();
  }

  // since: the version stored before an upgrade; null when opened by hand.
  async openWhatsNew(since: string | null = null): Promise<void> {
    await (await this.sheet()).openWhatsNew(since);
  }

  async openUploads(dir = ''): Promise<void> {
    await (await this.sheet()).openUploads(dir);
  }

  async openMachines(control: string | undefined, title = 'machines'): Promise<void> {
    await (await this.sheet()).openMachines(control, title);
  }

  level(): Level {
    return memLevel(this.samples.at(-1), this.machine);
  }

  stop(): void {
    this.stream?.close();
    if (this.hookTimer) clearInterval(this.hookTimer);
  }
}
