// Building elements. Text from programs and from the share is only ever set
// as text (textContent), never parsed as HTML.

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

// A head control's text as its glyph, its word and the rest ("◇ Agents 2"):
// a phone, short of width, hides the word and keeps the glyph and the rest.
export function setToolText(b: HTMLElement, text: string): void {
  const m = /^(\S+)( \S+)(.*)$/.exec(text);
  if (!m) {
    b.textContent = text;
    b.removeAttribute('aria-label');
    return;
  }
  b.replaceChildren(m[1], el('span', { class: 'tool-word', text: m[2] }), m[3]);
  b.setAttribute('aria-label', text);
}

export function toolButton(text: string, onClick: (e: MouseEvent) => void, attrs: Attrs = {}): HTMLButtonElement {
  const b = button('', onClick, attrs);
  setToolText(b, text);
  return b;
}

export function isKorean(): boolean {
  return (navigator.language || '').toLowerCase().startsWith('ko');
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
