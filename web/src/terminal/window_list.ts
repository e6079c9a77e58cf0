// The session's windows as the share last listed them for this client, read
// again at most once every 1.5 s.

import { narrowed, read } from '../common/api';
import type { WindowInfo } from './page_types';

export interface WindowListHost {
  session: string | undefined;
  client: string;
  // after each reading, told whether the window in front changed
  refreshed(frontChanged: boolean): void;
}

export class WindowList {
  private list: WindowInfo[] = [];
  private lastAt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // readings in the order they were asked, and the newest one taken: an
  // answer that comes after a newer one's is older than what is shown
  private asked = 0;
  private taken = 0;

  constructor(private readonly h: WindowListHost) {}

  get all(): WindowInfo[] {
    return this.list;
  }

  set(list: WindowInfo[]): void {
    this.taken = ++this.asked;
    this.list = list;
  }

  active(): WindowInfo | undefined {
    return this.list.find((w) => w.active);
  }

  // At most once every 1.5 s.
  refreshSoon(now = false): void {
    if (this.timer) return;
    const wait = now ? 0 : Math.max(0, this.lastAt + 1500 - Date.now());
    this.timer = setTimeout(() => {
      this.timer = null;
      this.lastAt = Date.now();
      void this.refresh();
    }, wait);
  }

  // Now, and the next soon reading waits its 1.5 s from here.
  async refreshNow(): Promise<void> {
    this.lastAt = Date.now();
    await this.refresh();
  }

  async fetch(): Promise<WindowInfo[]> {
    const a = await read('/api/windows', { query: { session: this.h.session, client: this.h.client } }).then(narrowed<WindowInfo[]>());
    return a.ok && Array.isArray(a.data) ? a.data.filter((w) => w && typeof w.index === 'number') : [];
  }

  private async refresh(): Promise<void> {
    const mine = ++this.asked;
    const list = await this.fetch();
    if (mine < this.taken) return;
    this.taken = mine;
    const before = this.active()?.index;
    this.list = list;
    this.h.refreshed(this.active()?.index !== before);
  }
}
