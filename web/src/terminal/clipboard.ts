// Copying from the terminal: what a program sends with OSC 52, and the
// selection when the settings ask for it. A browser that refuses a copy
// outside a gesture gets it again on the next tap.

import type { Terminal } from '@xterm/xterm';

export class TermClipboard {
  private pending: string | null = null;
  private selectionTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    term: Terminal,
    private readonly flash: (text: string) => void,
    copyOnSelect: () => boolean,
  ) {
    document.addEventListener(
      'pointerup',
      () => {
        if (this.pending === null) return;
        const t = this.pending;
        this.pending = null;
        void this.copy(t);
      },
      true,
    );
    term.parser.registerOscHandler(52, (data) => {
      const semi = data.indexOf(';');
      const payload = semi < 0 ? '' : data.slice(semi + 1);
      if (payload === '?' || payload === '') return true; // queries are swallowed
      try {
        const bin = atob(payload);
        const text = new TextDecoder().decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
        void this.copy(text);
      } catch {
        // not base64: ignored
      }
      return true;
    });
    term.onSelectionChange(() => {
      if (!copyOnSelect()) return;
      if (this.selectionTimer) clearTimeout(this.selectionTimer);
      this.selectionTimer = setTimeout(() => {
        const s = term.getSelection();
        if (s) void this.copy(s);
      }, 120);
    });
  }

  private async copy(text: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      this.flash('copied');
    } catch {
      this.pending = text;
      this.flash('tap to finish copying');
    }
  }
}
