// The other machines' agents, for the agents card and the graph view.

import { read } from '../common/api';
import type { Graph, Machine } from '../lib/agentgraph';

const visible = () => document.visibilityState === 'visible';

// The other machines' agents, read while the page is visible; listeners are
// told when what was read changed.
export class MachineReader {
  here = '';
  machines: Machine[] = [];
  readable = false;
  private off = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private reading = false;
  private key = '';
  private readonly listeners: (() => void)[] = [];
  // the merging's code, fetched once another machine's agents are read
  private merging: typeof import('../lib/machinemerge') | null = null;

  listen(fn: () => void): void {
    this.listeners.push(fn);
  }

  start(): void {
    void this.read();
    document.addEventListener('visibilitychange', () => {
      if (visible()) void this.read();
    });
  }

  async read(): Promise<void> {
    if (this.off || this.reading || !visible()) return;
    this.reading = true;
    if (this.timer) clearTimeout(this.timer);
    const a = await read('/api/machines/agents', { timeoutMs: 20000 });
    this.reading = false;
    if (a.status === 403 || a.status === 404 || a.status === 405) {
      this.off = true; // for the page's life
      this.machines = [];
      this.readable = false;
    } else if (a.ok && a.data && typeof a.data === 'object') {
      const machines = Array.isArray(a.data.machines) ? a.data.machines.filter((m) => m && typeof m === 'object') : [];
      if (machines.length) this.merging ??= await import('../lib/machinemerge');
      this.here = typeof a.data.here === 'string' ? a.data.here : '';
      this.machines = machines;
      this.readable = true;
    } else {
      // keep the list but blank it: online, no times, no states or subagents
      this.machines = this.machines.map((m) => ({
        ...m,
        online: true,
        since: undefined,
        panes: (m.panes ?? []).map((p) => ({ ...p, state: '', subagents: undefined })),
      }));
    }
    const key = JSON.stringify([this.here, this.machines, this.readable]);
    if (key !== this.key) {
      this.key = key;
      for (const l of this.listeners) l();
    }
    if (!this.off) this.timer = setTimeout(() => void this.read(), 5000);
  }

  merge(g: Graph): Graph {
    return this.merging ? this.merging.mergeMachines(g, this.here, this.machines) : g;
  }
}
