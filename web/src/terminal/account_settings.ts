// The terminal settings of this browser, kept in step with the account's:
// a change is saved here at once and sent half a second after the last one;
// what the account holds is taken unless a change of ours still waits.

import { read, send } from '../common/api';
import type { KeyValueStore } from '../lib/clientid';
import { Debounce, fromAccount, loadSettings, sameSettings, saveSettings, type TerminalSettings } from '../lib/settings';

export class AccountSettings {
  current: TerminalSettings;
  private readonly pushed: Debounce<TerminalSettings>;

  constructor(
    private readonly store: KeyValueStore | null,
    private readonly account: boolean,
    private readonly apply: (s: TerminalSettings) => void,
  ) {
    this.current = loadSettings(store);
    this.pushed = new Debounce<TerminalSettings>(500, (s) => {
      void send('/api/settings', 'PUT', { terminal: s }).then((a) => {
        if (a.ok && a.data?.terminal && !this.pushed.waiting) this.take(fromAccount(a.data.terminal, this.current));
      });
    });
  }

  change(change: Partial<TerminalSettings>): void {
    if (!this.take({ ...this.current, ...change })) return;
    if (this.account) this.pushed.push(this.current);
  }

  async pull(): Promise<void> {
    if (!this.account || this.pushed.waiting) return;
    const a = await read('/api/settings');
    if (a.ok && a.data && typeof a.data === 'object' && a.data.terminal && !this.pushed.waiting) {
      this.take(fromAccount(a.data.terminal, this.current));
    }
  }

  private take(next: TerminalSettings): boolean {
    if (sameSettings(next, this.current)) return false;
    this.current = next;
    saveSettings(this.store, this.current);
    this.apply(this.current);
    return true;
  }
}
