// The card over the terminal while it is not connected: why, and what to do.
// A machine out of terminals answered, so that card's figures come with
// their code (no_pty_card.ts).

import { button, el } from '../common/dom';
import { DOWN_TEXT } from '../lib/downcard';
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
      // the share answered: the figures and the ghost shells' review come with their code
      const card = await import('./no_pty_card').then((m) => m.noPtyParts(this.h), () => null);
      if (card) {
        title = card.title;
        text = card.text;
        buttons.push(...card.buttons);
      }
    }
    this.card.replaceChildren(el('div', { class: 'down-card' }, [title ? el('h2', { text: title }) : null, el('p', { text }), el('div', { class: 'buttons' }, buttons)]));
    this.card.classList.remove('hidden');
  }
}
