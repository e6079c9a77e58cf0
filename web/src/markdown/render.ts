// The one way from Markdown that programs made (documents, transcripts,
// release notes) to elements: micromark with GitHub Flavored Markdown, raw
// HTML shown as text, its protocol guard on; the HTML it writes is parsed in
// an inert template and finished here, where every link is checked again.

import './markdown.css';
import { micromark } from 'micromark';
import { gfm, gfmHtml } from 'micromark-extension-gfm';
import {
  CALLOUT_ICONS,
  calloutHead,
  decodeInner,
  documentParts,
  EMBED_PREFIX,
  HeadingIds,
  HIGHLIGHT,
  isImageTarget,
  LINK_PREFIX,
  linkText,
  linkTitle,
  parseTarget,
  prepareBody,
  propertyTags,
  sectionOf,
  splitFrontMatter,
  TAG_PREFIX,
  type DocRef,
  type LinkTarget,
  type Property,
} from './dialect';

export type { DocRef, LinkTarget, Property } from './dialect';
export { resolveTarget } from './dialect';

export interface Heading {
  level: number;
  text: string;
  element: HTMLElement;
}

export interface RenderedDocument {
  element: HTMLElement;
  properties: Property[];
  tags: string[];
  headings: Heading[];
}

// What the showing view gives a document.
export interface DocContext {
  resolves(target: string): boolean;
  follow(link: LinkTarget): void;
  showTag(tag: string): void;
  // fills an embed's body (which reads "loading…" until then)
  fillEmbed?(link: LinkTarget, body: HTMLElement, depth: number): void;
  // 0 for a document shown on its own, one more in each embed
  depth?: number;
  // Views whose documents hold pictures and other files: the address of a
  // picture written ![alt](src) (null: none, shown as its words, or as a link
  // when it is an http(s) address), the address of a picture embedded as
  // ![[name]] (null: it names none), and the link an address that leads to
  // no other site makes (null: kept as its text). Addresses given back must
  // be paths of this site ("/…"); anything else is not used.
  picture?(src: string, alt: string): string | null;
  embedPicture?(link: LinkTarget): string | null;
  local?(href: string): LinkTarget | null;
}

const OUTSIDE = /^(https?:|mailto:)/i;
const IMAGE_SRC = /^https?:/i;

function toHtml(markdown: string): string {
  return micromark(markdown, {
    extensions: [gfm()],
    htmlExtensions: [gfmHtml()],
    allowDangerousHtml: false,
    allowDangerousProtocol: false,
  });
}

// Parses micromark's HTML without running anything: a template's content is
// inert (no script, no image loads, no handlers) until it is adopted.
function parse(html: string, doc: Document): HTMLElement {
  const t = doc.createElement('template');
  t.innerHTML = html;
  const root = doc.createElement('div');
  root.append(doc.importNode(t.content, true));
  return root;
}

function unwrap(e: Element): void {
  e.replaceWith(...Array.from(e.childNodes));
}

// A path of this site, as a view's hooks must give: "/…" but not "//…".
const SITE_PATH = /^\/(?!\/)/;

function outsideLink(a: HTMLAnchorElement): void {
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  a.referrerPolicy = 'no-referrer';
}

// Links and images that micromark let through are checked once more: only
// http, https and mailto leave the page, in a new tab without opener or
// referrer; an address of the view's own (its `local` hook) follows a link
// there; anything else is kept as its text.
function finishOutside(root: HTMLElement, inner: (a: HTMLAnchorElement, href: string) => boolean, ctx?: DocContext): void {
  const doc = root.ownerDocument;
  // the pictures micromark wrote, not those the embeds below put in
  const images = Array.from(root.querySelectorAll('img'));
  for (const a of Array.from(root.querySelectorAll('a'))) {
    const href = a.getAttribute('href') ?? '';
    for (const attr of Array.from(a.attributes)) if (attr.name !== 'href' && attr.name !== 'title') a.removeAttribute(attr.name);
    if (href.startsWith('#qv-') && inner(a, href)) continue;
    if (!OUTSIDE.test(href)) {
      const link = href && ctx?.local ? ctx.local(href) : null;
      if (link && ctx) docLink(doc, a, link, ctx);
      else unwrap(a);
      continue;
    }
    outsideLink(a);
  }
  for (const img of images) {
    const src = img.getAttribute('src') ?? '';
    const alt = img.getAttribute('alt') ?? '';
    if (ctx?.picture) {
      const url = src ? ctx.picture(src, alt) : null;
      if (url && SITE_PATH.test(url)) {
        img.src = url;
        img.loading = 'lazy';
        continue;
      }
      // a picture from another site would be fetched by the browser: it
      // stays a link the user may open
      if (IMAGE_SRC.test(src)) {
        const a = doc.createElement('a');
        a.href = src;
        a.textContent = alt || src;
        outsideLink(a);
        img.replaceWith(a);
      } else img.replaceWith(doc.createTextNode(alt));
      continue;
    }
    if (!IMAGE_SRC.test(src)) {
      img.replaceWith(doc.createTextNode(alt));
      continue;
    }
    img.referrerPolicy = 'no-referrer';
    img.loading = 'lazy';
  }
}

// Markdown of a transcript or release notes: no document dialect.
export function renderMarkdown(text: string, doc: Document = document): HTMLElement {
  const root = parse(toHtml(text), doc);
  root.className = 'md';
  finishOutside(root, () => false);
  breakLongRuns(root);
  return root;
}

function chip(doc: Document, tag: string, ctx: Pick<DocContext, 'showTag'>): HTMLElement {
  const b = doc.createElement('button');
  b.type = 'button';
  b.className = 'doc-tag';
  b.textContent = '#' + tag;
  b.addEventListener('click', (e) => {
    e.preventDefault();
    ctx.showTag(tag);
  });
  return b;
}

function docLink(doc: Document, a: HTMLAnchorElement, link: LinkTarget, ctx: DocContext): void {
  a.removeAttribute('href');
  a.setAttribute('role', 'link');
  a.tabIndex = 0;
  a.className = ctx.resolves(link.target) ? 'doc-link' : 'doc-link unresolved';
  const title = linkTitle(link);
  if (title) a.title = title;
  const go = (e: Event) => {
    e.preventDefault();
    ctx.follow(link);
  };
  a.addEventListener('click', go);
  a.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') go(e);
  });
  void doc;
}

function embed(doc: Document, a: HTMLAnchorElement, link: LinkTarget, ctx: DocContext, depth: number): void {
  const box = doc.createElement('div');
  if (isImageTarget(link.target)) {
    box.className = 'doc-embed doc-embed-image';
    if (ctx.embedPicture) {
      const url = ctx.embedPicture(link);
      if (url && SITE_PATH.test(url)) {
        const img = doc.createElement('img');
        img.src = url;
        img.alt = link.alias || link.target;
        img.loading = 'lazy';
        box.append(img);
      } else box.textContent = `No note or file “${link.target}”.`;
    } else box.textContent = `${link.target}: qv doc keeps text only, not images`;
  } else {
    box.className = 'doc-embed';
    const head = doc.createElement('a');
    head.className = 'doc-embed-head';
    head.textContent = link.alias || link.target || link.heading;
    docLink(doc, head, link, ctx);
    head.className += ' doc-embed-head';
    const body = doc.createElement('div');
    body.className = 'doc-embed-body';
    body.textContent = 'loading…';
    box.append(head, body);
    ctx.fillEmbed?.(link, body, depth + 1);
  }
  const p = a.parentElement;
  if (p && p.tagName === 'P' && p.childNodes.length === 1) p.replaceWith(box);
  else a.replaceWith(box);
}

// The first line of a paragraph (text up to the first line break) and the
// nodes after it.
function splitFirstLine(p: HTMLElement): { first: string; rest: Node[] } {
  let first = '';
  const nodes = Array.from(p.childNodes);
  for (let i = 0; i < nodes.length; i++) {
    const n = nodes[i];
    if (n.nodeName === 'BR') return { first, rest: nodes.slice(i + 1) };
    const text = n.textContent ?? '';
    const nl = text.indexOf('\n');
    if (nl < 0 || n.nodeType !== 3) {
      first += text;
      continue;
    }
    first += text.slice(0, nl);
    const after = text.slice(nl + 1);
    return { first, rest: [...(after ? [p.ownerDocument.createTextNode(after)] : []), ...nodes.slice(i + 1)] };
  }
  return { first, rest: [] };
}

function callouts(root: HTMLElement): void {
  const doc = root.ownerDocument;
  for (const q of Array.from(root.querySelectorAll('blockquote'))) {
    const p = q.firstElementChild;
    if (!p || p.tagName !== 'P') continue;
    const { first, rest } = splitFirstLine(p as HTMLElement);
    const head = calloutHead(first);
    if (!head) continue;
    const box = doc.createElement(head.fold ? 'details' : 'div');
    box.className = `callout callout-${head.style}`;
    box.dataset.callout = head.type;
    const title = doc.createElement(head.fold ? 'summary' : 'div');
    title.className = 'callout-title';
    const icon = doc.createElement('span');
    icon.className = 'callout-icon';
    icon.textContent = CALLOUT_ICONS[head.style];
    const words = doc.createElement('span');
    words.textContent = head.title; // as text, never as markup
    title.append(icon, words);
    const body = doc.createElement('div');
    body.className = 'callout-body';
    if (rest.some((n) => (n.textContent ?? '').trim() || n.nodeType === 1)) {
      const first = doc.createElement('p');
      first.append(...rest);
      body.append(first);
    }
    body.append(...Array.from(q.childNodes).slice(1).filter((n) => n !== p));
    box.append(title);
    if (body.childNodes.length) box.append(body);
    if (head.fold === '+') (box as HTMLDetailsElement).open = true;
    q.replaceWith(box);
  }
}

function highlights(root: HTMLElement): void {
  const doc = root.ownerDocument;
  const walker = doc.createTreeWalker(root, 4 /* text */);
  const texts: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if ((n.parentElement?.closest('code, pre') ?? null) === null) texts.push(n as Text);
  }
  for (const t of texts) {
    const s = t.data;
    HIGHLIGHT.lastIndex = 0;
    if (!HIGHLIGHT.test(s)) continue;
    HIGHLIGHT.lastIndex = 0;
    const out: Node[] = [];
    let at = 0;
    for (const m of s.matchAll(HIGHLIGHT)) {
      if (m.index! > at) out.push(doc.createTextNode(s.slice(at, m.index)));
      const mark = doc.createElement('mark');
      mark.textContent = m[1];
      out.push(mark);
      at = m.index! + m[0].length;
    }
    if (at < s.length) out.push(doc.createTextNode(s.slice(at)));
    t.replaceWith(...out);
  }
}

// A word of thousands of characters wrapped at any character costs the
// browser's layout time in proportion to its length squared (a line of 1 MB:
// minutes): such a run gets a break opportunity every 32 characters, which
// adds no character to its text.
const LONG_RUN = /\S{256,}/g;

function breakLongRuns(root: HTMLElement): void {
  const doc = root.ownerDocument;
  const walker = doc.createTreeWalker(root, 4 /* text */);
  const texts: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if ((n as Text).data.length >= 256 && !n.parentElement?.closest('pre')) texts.push(n as Text);
  }
  for (const t of texts) {
    const s = t.data;
    LONG_RUN.lastIndex = 0;
    if (!LONG_RUN.test(s)) continue;
    LONG_RUN.lastIndex = 0;
    // One span takes the pieces: moving tens of thousands of nodes out of a
    // fragment into the text's parent is slow in some DOMs (a second a few
    // thousand), while one element moves at once.
    const out = doc.createElement('span');
    let at = 0;
    for (const m of s.matchAll(LONG_RUN)) {
      let i = m.index!;
      const end = i + m[0].length;
      out.append(s.slice(at, i));
      while (i < end) {
        let next = Math.min(end, i + 32);
        // never between the two halves of one character
        if (next < end && (s.charCodeAt(next) & 0xfc00) === 0xdc00) next++;
        out.append(s.slice(i, next));
        if (next < end) out.append(doc.createElement('wbr'));
        i = next;
      }
      at = end;
    }
    out.append(s.slice(at));
    t.replaceWith(out);
  }
}

// A document: its front matter, the dialect's links, embeds, tags, callouts
// and highlights, and heading ids that cannot shadow the page's own.
export function renderDocument(text: string, ctx: DocContext, doc: Document = document): RenderedDocument {
  const parts = renderDocumentParts(text, ctx, Infinity, doc);
  while (parts.more());
  return { element: parts.element, properties: parts.properties, tags: parts.tags, headings: parts.headings };
}

// A document drawn a part at a time: the first part (about `firstSize`
// characters of Markdown, cut between blocks) at once, each further one
// (about `partSize`) when `more` is called, so that a long document shows
// without waiting for its end.
export interface DocumentParts extends RenderedDocument {
  // draws the next part; false once the whole document is drawn
  more(): boolean;
  readonly done: boolean;
}

export function renderDocumentParts(text: string, ctx: DocContext, partSize = 32768, doc: Document = document, firstSize = partSize): DocumentParts {
  const { properties, body } = splitFrontMatter(text);
  const pending = documentParts(body, partSize, firstSize);
  const root = doc.createElement('div');
  root.className = 'md doc';
  const depth = ctx.depth ?? 0;
  const ids = new HeadingIds();
  const headings: Heading[] = [];
  const bodyTags: string[] = [];
  const draw = (markdown: string) => {
    const prepared = prepareBody(markdown);
    bodyTags.push(...prepared.tags);
    const part = parse(toHtml(prepared.markdown), doc);
    finishOutside(
      part,
      (a, href) => {
        const kind = href.startsWith(LINK_PREFIX) ? LINK_PREFIX : href.startsWith(EMBED_PREFIX) ? EMBED_PREFIX : href.startsWith(TAG_PREFIX) ? TAG_PREFIX : '';
        const inner = kind ? decodeInner(href.slice(kind.length)) : null;
        if (inner === null) return false; // a bad encoding: kept as plain text
        if (kind === TAG_PREFIX) {
          a.replaceWith(chip(doc, inner, ctx));
          return true;
        }
        const link = parseTarget(inner);
        if (kind === EMBED_PREFIX) {
          embed(doc, a, link, ctx, depth);
          return true;
        }
        a.textContent = linkText(link);
        docLink(doc, a, link, ctx);
        return true;
      },
      ctx,
    );
    callouts(part);
    highlights(part);
    breakLongRuns(part);
    for (const h of Array.from(part.querySelectorAll<HTMLElement>('h1, h2, h3, h4, h5, h6'))) {
      const text = (h.textContent ?? '').trim();
      h.id = ids.next(text);
      headings.push({ level: Number(h.tagName[1]), text, element: h });
    }
    root.append(...Array.from(part.childNodes));
  };
  const out: DocumentParts = {
    element: root,
    properties,
    headings,
    get tags() {
      const tags: string[] = [];
      for (const t of [...bodyTags, ...propertyTags(properties)]) if (!tags.includes(t)) tags.push(t);
      return tags;
    },
    get done() {
      return pending.length === 0;
    },
    more() {
      const next = pending.shift();
      if (next === undefined) return false;
      draw(next);
      return pending.length > 0;
    },
  };
  out.more();
  return out;
}

// The properties as a table: key, then value; list items as pills, tags as
// chips that search them. None without properties.
export function propertiesTable(properties: Property[], showTag: (tag: string) => void, doc: Document = document): HTMLElement | null {
  if (!properties.length) return null;
  const table = doc.createElement('table');
  table.className = 'doc-properties';
  for (const p of properties) {
    const tr = doc.createElement('tr');
    const th = doc.createElement('th');
    th.textContent = p.key;
    const td = doc.createElement('td');
    if (p.key === 'tags' || p.key === 'tag') {
      for (const t of propertyTags([p])) td.append(chip(doc, t, { showTag }));
    } else if (Array.isArray(p.value)) {
      for (const v of p.value) {
        const pill = doc.createElement('span');
        pill.className = 'doc-pill';
        pill.textContent = v;
        td.append(pill);
      }
    } else td.textContent = p.value;
    tr.append(th, td);
    table.append(tr);
  }
  return table;
}

// Where an embed's text comes from.
export interface EmbedSource {
  // the document showing the embed, and the resolver for its links
  self: DocRef | null;
  resolve(target: string): DocRef | null;
  read(doc: DocRef): Promise<string>;
  // the context its text is rendered with, one embed deeper
  context(depth: number): DocContext;
}

// Fills an embed's body: the embedded document (or its heading's section),
// rendered one level deeper; an embed inside an embed stays a link.
export async function fillEmbed(link: LinkTarget, body: HTMLElement, depth: number, src: EmbedSource): Promise<void> {
  const target = src.resolve(link.target);
  if (!target) {
    body.textContent = `No document "${link.target}".`;
    return;
  }
  if (depth > 1 || (src.self && target.id === src.self.id)) {
    body.textContent = 'An embed inside an embed is shown as a link.';
    return;
  }
  let text: string;
  try {
    text = await src.read(target);
  } catch {
    body.textContent = 'Could not read it.';
    return;
  }
  const { body: rest } = splitFrontMatter(text);
  const shown = renderDocument(sectionOf(rest, link.heading), { ...src.context(depth), depth }, body.ownerDocument);
  body.replaceChildren(shown.element);
}
