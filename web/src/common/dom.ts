// Building elements. Text from programs and from the share is only ever set
// as text (textContent), never parsed as HTML.

import { glyphIcon, icon, type IconName } from './icons';

type Attrs = {
  class?: string;
  text?: string;
  title?: string;
  href?: string;
  type?: string;
  [attr: string]: string | undefined;
};

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Attrs = {},
  children: (Node | string | null | undefined | false)[] = [],
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined) continue;
    if (k === 'text') e.textContent = v;
    else if (k === 'class') e.className = v;
    else e.setAttribute(k, v);
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    e.append(typeof c === 'string' ? document.createTextNode(c) : c);
  }
  return e;
}

export function button(label: string, onClick: (e: MouseEvent) => void, attrs: Attrs = {}): HTMLButtonElement {
  const b = el('button', { type: 'button', ...attrs, text: label });
  b.addEventListener('click', onClick);
  return b;
}

// A button that shows only an icon; its title names it for screen readers.
export function iconButton(name: IconName, onClick: (e: MouseEvent) => void, attrs: Attrs = {}): HTMLButtonElement {
  const b = button('', onClick, attrs);
  b.append(icon(name));
  if (attrs.title) b.setAttribute('aria-label', attrs.title);
  return b;
}

// A button with an icon before its text.
export function iconTextButton(name: IconName, text: string, onClick: (e: MouseEvent) => void, attrs: Attrs = {}): HTMLButtonElement {
  const b = button(text, onClick, attrs);
  b.prepend(icon(name), ' ');
  return b;
}

// A head tool: its icon and, when given, its word, which a phone hides as
// setToolText's.
export function iconTool(name: IconName, word: string, onClick: (e: MouseEvent) => void, attrs: Attrs = {}): HTMLButtonElement {
  if (!word) return iconButton(name, onClick, attrs);
  const b = button('', onClick, attrs);
  b.append(icon(name), el('span', { class: 'tool-word', text: ' ' + word }));
  b.setAttribute('aria-label', word);
  return b;
}

// A head control's text as its glyph, its word and the rest ("◇ Agents 2"):
// a phone, short of width, hides the word and keeps the glyph and the rest.
// A glyph with an icon of the page's own is drawn as that icon.
export function setToolText(b: HTMLElement, text: string): void {
  const m = /^(\S+)( \S+)(.*)$/.exec(text);
  if (!m) {
    b.textContent = text;
    b.removeAttribute('aria-label');
    return;
  }
  const drawn = glyphIcon(m[1]);
  b.replaceChildren(drawn ? icon(drawn) : m[1], el('span', { class: 'tool-word', text: m[2] }), m[3]);
  b.setAttribute('aria-label', drawn ? (m[2] + m[3]).trim() : text);
}

export function toolButton(text: string, onClick: (e: MouseEvent) => void, attrs: Attrs = {}): HTMLButtonElement {
  const b = button('', onClick, attrs);
  setToolText(b, text);
  return b;
}

export function isKorean(): boolean {
  return (navigator.language || '').toLowerCase().startsWith('ko');
}

// The viewport's own width, whatever the page holds: a phone's `innerWidth`
// reads wider while something on the page overflows it (a terminal not yet
// fitted, say), and the layout's width does not.
export function viewportWidth(): number {
  return document.documentElement.clientWidth || window.innerWidth;
}

// The page's icon, named once the page has drawn what it opened for: a
// browser fetches and decodes an icon on the page's own thread as it is named.
export function nameIcon(href = '/icon.svg', type = 'image/svg+xml'): void {
  if (document.head.querySelector('link[rel="icon"]')) return;
  document.head.append(el('link', { rel: 'icon', href, type }));
}

export function coarsePointer(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
}

export function registerServiceWorker(): void {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  navigator.serviceWorker.register('/sw.js').catch(() => {
    // the pages work without it
  });
}

// A style sheet that comes inside the code that needs it (no request of its
// own): before the page's linked sheets when `first`, so that they override
// it as a sheet linked after it would, else after every sheet there is.
export function addStyle(css: string, first = false): void {
  const sheet = el('style', { text: css });
  if (first) document.head.prepend(sheet);
  else document.head.append(sheet);
}
