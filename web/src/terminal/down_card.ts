// The card over the terminal while it is not connected: why, and what to do.

import { request, version } from '../common/api';
import { button, el } from '../common/dom';
import { noPtyCard, DOWN_TEXT } from '../lib/downcard';
import type { HealthAnswer } from '../lib/machine';
import type { DownReason } from '../lib/reconnect';

export interface DownCardHost {
  retry(): void;
  openGhosts(): void;
  host(): string;
}

export class DownCard {
  reason: DownReason | null = null;

  constructor(
    private readonly card: HTMLElement,
    private readonly h: DownCardHost,
  ) {}

  async show(reason: DownReason | null): Promise<void> {
    this.reason = reason;
    if (!reason) {
      this.card.classList.add('hidden');
      return;
    }
    // A stopped share comes back, if at all, with a new token: the page is loaded again.
    const buttons: HTMLElement[] = [reason === 'stopped' ? button('reload', () => location.reload()) : button('try again', () => this.h.retry())];
    let title = '';
    let text = DOWN_TEXT[reason];
    if (reason === 'terminal') buttons.push(el('a', { class: 'button', href: '/sessions', text: 'sessions' }));
    if (reason === 'no-pty') {
      const v = await version();
      const ghostView = !!v?.ptys;
      if (ghostView) buttons.push(button('Review ghost shells', () => this.h.openGhosts()));
      let figures = null;
      if (ghostView) {
        const r = await request<HealthAnswer>('/api/health', { timeoutMs: 5000 });
        if (r.ok && r.data?.ptys && typeof r.data.ptys === 'object') figures = r.data.ptys;
      }
      const card = noPtyCard(v?.hostname || this.h.host(), figures, ghostView);
      title = card.title;
      text = card.text;
    }
    this.card.replaceChildren(el('div', { class: 'down-card' }, [title ? el('h2', { text: title }) : null, el('p', { text }), el('div', { class: 'buttons' }, buttons)]));
    this.card.classList.remove('hidden');
  }
}
