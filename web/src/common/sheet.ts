// A simple overlay sheet with a title and rows, closed by Escape, "×" or a
// click outside. The terminal page makes its one sheet as the first opens.

import sheetStyle from './sheet.css?inline';
import { addStyle, button, el } from './dom';

// its rules come with its code, after the page's own
addStyle(sheetStyle);

export class Sheet {
  private readonly body = el('div', { class: 'sheet-body' });
  private readonly titleEl = el('h2');
  private readonly footer = el('div', { class: 'sheet-footer' });
  readonly element = el('div', { class: 'sheet-backdrop hidden' }, [
    el('div', { class: 'sheet', role: 'dialog' }, [
      el('div', { class: 'sheet-head' }, [this.titleEl, button('×', () => this.close(), { class: 'sheet-close', title: 'close' })]),
      this.body,
      this.footer,
    ]),
  ]);

  constructor() {
    this.element.addEventListener('click', (e) => {
      if (e.target === this.element) this.close();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.isOpen) this.close();
    });
    document.body.append(this.element);
  }

  get isOpen(): boolean {
    return !this.element.classList.contains('hidden');
  }

  open(title: string, rows: Node[], empty: string, footer: Node[] = []): void {
    this.titleEl.textContent = title;
    this.body.replaceChildren(...(rows.length ? rows : [el('p', { class: 'note', text: empty })]));
    this.footer.replaceChildren(...footer);
    this.element.classList.remove('hidden');
  }

  loading(title: string): void {
    this.open(title, [el('p', { class: 'note', text: '…' })], '');
  }

  close(): void {
    this.element.classList.add('hidden');
  }
}
