// The banner over a window that qv restored, until the user closes it for
// that restore.

import { button, el } from '../common/dom';
import type { KeyValueStore } from '../lib/clientid';
import { isRestored } from '../lib/format';
import { rememberSeen, restoredText, RESTORED_SEEN_KEY } from '../lib/restored';
import type { WindowInfo } from './page_types';

export class RestoredBanner {
  constructor(
    private readonly banner: HTMLElement,
    private readonly store: KeyValueStore | null,
    private readonly session: string | undefined,
  ) {}

  show(w: WindowInfo | undefined): void {
    if (!w || !isRestored(w)) {
      this.banner.classList.add('hidden');
      return;
    }
    const key = `${this.session ?? ''}:${w.index}:${typeof w.restored === 'string' || typeof w.restored === 'number' ? w.restored : ''}`;
    if (this.seen().includes(key)) {
      this.banner.classList.add('hidden');
      return;
    }
    this.banner.replaceChildren(
      el('span', { text: restoredText(w) }),
      button('×', () => {
        try {
          this.store?.setItem(RESTORED_SEEN_KEY, JSON.stringify(rememberSeen(this.seen(), key)));
        } catch {
          // shown again next time
        }
        this.banner.classList.add('hidden');
      }, { class: 'banner-close', title: 'close' }),
    );
    this.banner.classList.remove('hidden');
  }

  private seen(): string[] {
    try {
      const v = JSON.parse(this.store?.getItem(RESTORED_SEEN_KEY) ?? '[]');
      return Array.isArray(v) ? v : [];
    } catch {
      return [];
    }
  }
}
