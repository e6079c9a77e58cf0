// The documents view of the terminal page: the machine's documents as a tree
// of folders, read as rendered Markdown (only through the Markdown module),
// written and saved back with a version check, searched, linked, uploaded;
// a pane's file tapped in the terminal; the copy of a document a worker sent.
// Names, file previews and lines go in as text.

import './views.css';
import { narrowed, query, read, request, send } from '../common/api';
import { button, el } from '../common/dom';
import {
  AGENT_INSTRUCTIONS,
  cleanFolder,
  COPY_GONE,
  docPath,
  docTime,
  errorText,
  fileRefusal,
  filterDocs,
  ifMatch,
  keepable,
  MODE_KEY,
  newest,
  OPEN_FOLDERS_KEY,
  previewOf,
  readList,
  readModes,
  resultCount,
  saveStateText,
  searchDocs,
  SELECTED_FOLDER_KEY,
  sentOpen,
  splitBlocks,
  textRefusal,
  treeRows,
  uploadRefusal,
  type DocMeta,
  type FileRead,
  type FileRefused,
  type Hit,
  type Mode,
  type SaveState,
} from '../lib/docs';
import type { DocBody } from '../wire/docs';

type Render = typeof import('../markdown/render');

export interface DocsHost {
  session?: string;
  activePane(): Promise<string | null>;
  flash(text: string): void;
  closed(): void;
  store: { get(key: string): string | null; set(key: string, value: string): void };
}

interface Doc extends DocMeta {
  content?: string;
}

// A document's links and the documents that link to it.
interface DocLinks {
  links?: { target?: string; to?: DocMeta }[];
  backlinks?: (DocMeta & { line?: string })[];
}

interface Pane {
  key: number;
  doc: Doc;
  text: string;
  version: number;
  state: SaveState;
  timer: ReturnType<typeof setTimeout> | null;
  readOnly: string; // a note for a read-only copy
  element: HTMLElement;
  savedText: string;
}

const NARROW = 700;
const narrow = () => window.innerWidth <= NARROW;
const mod = (e: KeyboardEvent | MouseEvent) => e.metaKey || e.ctrlKey;

export class DocsView {
  readonly element = el('section', { class: 'docs-view hidden', 'aria-label': 'documents' });
  private readonly treeRowsEl = el('div', { class: 'docs-rows' });
  private readonly filter = el('input', { class: 'docs-filter', type: 'search', placeholder: 'filter · Enter searches text' });
  private readonly treeBar = el('div', { class: 'docs-tree-bar' });
  private readonly folderBar = el('div', { class: 'docs-folder-bar hidden' });
  private readonly tree = el('div', { class: 'docs-tree' }, [this.treeBar, this.filter, this.folderBar, this.treeRowsEl]);
  private readonly main = el('div', { class: 'docs-main' });
  private readonly body = el('div', { class: 'docs-body' }, [this.tree, this.main]);
  private readonly upload = el('input', { type: 'file', multiple: '', accept: '.md,.markdown,.txt,.text,text/*', class: 'hidden' });
  private md: Render | null = null;
  private docs: DocMeta[] = [];
  private folders: string[] | null = null;
  private loaded: 'no' | 'ok' | 'missing' | 'failed' = 'no';
  private panes: Pane[] = [];
  private down = false;
  private nextKey = 1;
  private hits: { query: string; hits: Hit[] } | null = null;
  private texts = new Map<string, { version: number; text: string }>();
  private other: HTMLElement | null = null; // a file preview, an editor or a note in place of the panes
  // a session's (or one of its windows') documents only
  private scope: { session: string; window?: { index: number; name?: string } } | null = null;

  constructor(private readonly host: DocsHost) {
    this.element.append(
      el('div', { class: 'docs-head' }, [el('h2', { text: 'Documents' }), button('terminal', () => this.close(), { class: 'docs-close', title: 'back to the terminal' })]),
      this.body,
      this.upload,
    );
    this.filter.addEventListener('input', () => this.drawTree());
    this.filter.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') void this.search(this.filter.value);
    });
    this.upload.addEventListener('change', () => {
      void this.uploadFiles(Array.from(this.upload.files ?? []));
      this.upload.value = '';
    });
    this.element.addEventListener('dragover', (e) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    });
    this.element.addEventListener('drop', (e) => {
      if (!e.dataTransfer?.files.length) return;
      e.preventDefault();
      void this.uploadFiles(Array.from(e.dataTransfer.files));
    });
    this.element.addEventListener('keydown', (e) => this.keys(e));
  }

  get isOpen(): boolean {
    return !this.element.classList.contains('hidden');
  }

  // The documents of a session, or of one of its windows.
  async showScope(session: string, window?: { index: number; name?: string }): Promise<void> {
    this.scope = { session, window };
    this.back();
    await this.show();
  }

  private inScope(d: DocMeta & { window?: number; windowName?: string }): boolean {
    const s = this.scope;
    if (!s) return true;
    if (d.session !== s.session) return false;
    return !s.window || (s.window.name ? d.windowName === s.window.name : false) || d.window === s.window.index;
  }

  async show(): Promise<void> {
    this.element.classList.remove('hidden');
    if (!this.md) this.md = await import('../markdown/render');
    await this.load();
  }

  close(): void {
    for (const p of this.panes) if (p.state.kind === 'dirty') void this.save(p);
    this.element.classList.add('hidden');
    this.host.closed();
  }

  private store(key: string): string | null {
    return this.host.store.get(key);
  }

  private openFolders(): Set<string> {
    try {
      const v = JSON.parse(this.store(OPEN_FOLDERS_KEY) ?? '[]');
      return new Set(Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
    } catch {
      return new Set();
    }
  }

  private get selected(): string {
    return this.folders ? this.store(SELECTED_FOLDER_KEY) ?? '' : '';
  }

  private select(folder: string): void {
    this.host.store.set(SELECTED_FOLDER_KEY, folder);
  }

  // ---- the list ----

  async load(): Promise<void> {
    const a = await request('/api/docs');
    if (a.status === 404) this.loaded = 'missing';
    else if (!a.ok) this.loaded = 'failed';
    else {
      const l = readList(a.data);
      this.docs = l.docs;
      this.folders = l.folders;
      this.loaded = 'ok';
    }
    this.drawTree();
    this.drawMain();
  }

  private drawTree(): void {
    const f = this.folders;
    this.treeBar.replaceChildren(
      button('new', () => this.editor('', this.selected), { title: 'write a new document' }),
      f ? button('folder', () => void this.makeFolder(), { title: 'a new folder' }) : '',
      button('upload', () => this.upload.click(), { title: 'upload .md or .txt files' }),
      button('↻', () => void this.load(), { title: 'reload' }),
      this.scope
        ? el('span', { class: 'chat-chip docs-scope' }, [
            el('span', { text: [this.scope.session, this.scope.window ? this.scope.window.name || `window ${this.scope.window.index}` : ''].filter(Boolean).join(' › ') }),
            button('×', () => ((this.scope = null), this.drawTree()), { title: 'every document' }),
          ])
        : '',
    );
    const sel = this.selected;
    this.folderBar.classList.toggle('hidden', !f || !sel);
    if (f && sel)
      this.folderBar.replaceChildren(
        el('span', { text: `${sel}/` }),
        button('rename', () => void this.renameFolder(sel)),
        button('delete', () => void this.deleteFolder(sel)),
      );
    if (this.loaded !== 'ok') {
      this.treeRowsEl.replaceChildren();
      return;
    }
    if (!this.docs.length && !(f ?? []).length) {
      this.treeRowsEl.replaceChildren(el('p', { class: 'note', text: 'no documents yet' }));
      return;
    }
    const filtering = this.filter.value.trim() !== '' || !!this.scope;
    const shown = filterDocs(this.docs.filter((d) => this.inScope(d)), this.filter.value);
    if (filtering && !shown.length) {
      this.treeRowsEl.replaceChildren(el('p', { class: 'note', text: 'nothing by that name; Enter searches the text' }));
      return;
    }
    const open = this.openFolders();
    const openIds = new Set(this.panes.map((p) => p.doc.id));
    this.treeRowsEl.replaceChildren(
      ...treeRows(shown, f ?? [], open, filtering).map((r) => {
        const pad = `${6 + r.depth * 12}px`;
        if (r.kind === 'folder') {
          const row = button(`${r.open ? '▾' : '▸'} ${r.name}`, () => {
            const o = this.openFolders();
            if (o.has(r.path) && sel === r.path) o.delete(r.path);
            else o.add(r.path);
            this.host.store.set(OPEN_FOLDERS_KEY, JSON.stringify([...o]));
            this.select(r.path);
            this.drawTree();
          }, { class: 'docs-row folder' + (sel === r.path ? ' selected' : ''), 'data-folder': r.path });
          row.style.paddingLeft = pad;
          this.dropTarget(row, r.path);
          if (f) {
            row.draggable = true;
            row.addEventListener('dragstart', (e) => e.dataTransfer?.setData('text/x-qv-folder', r.path));
          }
          return row;
        }
        const d = r.doc!;
        const row = button(d.title, (e) => void this.openDoc(d.id, mod(e)), { class: 'docs-row' + (openIds.has(d.id) ? ' open' : ''), 'data-doc': d.id, title: docPath(d) });
        row.style.paddingLeft = pad;
        if (f) {
          row.draggable = true;
          row.addEventListener('dragstart', (e) => e.dataTransfer?.setData('text/x-qv-doc', d.id));
        }
        return row;
      }),
    );
  }

  // A document or a folder dropped on a folder moves into it.
  private dropTarget(row: HTMLElement, folder: string): void {
    row.addEventListener('dragover', (e) => {
      const t = e.dataTransfer?.types ?? [];
      if (t.includes('text/x-qv-doc') || t.includes('text/x-qv-folder')) {
        e.preventDefault();
        row.classList.add('drop-ok');
      }
    });
    row.addEventListener('dragleave', () => row.classList.remove('drop-ok'));
    row.addEventListener('drop', (e) => {
      row.classList.remove('drop-ok');
      const doc = e.dataTransfer?.getData('text/x-qv-doc');
      const from = e.dataTransfer?.getData('text/x-qv-folder');
      if (!doc && !from) return;
      e.preventDefault();
      e.stopPropagation();
      if (doc) void this.moveDoc(doc, folder);
      else if (from && from !== folder && !folder.startsWith(from + '/')) void this.moveFolder(from, `${folder}/${from.slice(from.lastIndexOf('/') + 1)}`);
    });
  }

  // ---- the main column ----

  private drawMain(): void {
    this.body.classList.toggle('reading', this.panes.length > 0 || !!this.other || !!this.hits);
    this.main.classList.toggle('down', this.down);
    this.main.classList.toggle('split', this.panes.length > 1 && !narrow());
    if (this.other) return this.main.replaceChildren(this.other);
    if (this.hits) return this.main.replaceChildren(this.results());
    if (this.panes.length) return this.main.replaceChildren(...(narrow() ? this.panes.slice(0, 1) : this.panes).map((p) => p.element));
    this.main.replaceChildren(this.home());
  }

  private home(): HTMLElement {
    if (this.loaded === 'missing') return el('div', { class: 'docs-guide' }, [el('p', { text: 'This qv does not keep documents yet. Run `qv upgrade` on the machine, and then:' }), this.guide()]);
    if (this.loaded === 'failed') return el('div', { class: 'docs-home' }, [el('p', { class: 'error', text: 'Could not reach the machine.' })]);
    if (this.loaded === 'no') return el('div', { class: 'docs-home note', text: '…' });
    if (!this.docs.length) return el('div', { class: 'docs-guide' }, [this.guide()]);
    const now = new Date();
    return el('div', { class: 'docs-home' }, [
      el('p', { text: 'Pick a document on the left, or one of the newest:' }),
      ...newest(this.docs).map((d) => {
        const b = button('', (e) => void this.openDoc(d.id, mod(e)), { class: 'docs-result' });
        const when = d.updatedAt || d.createdAt;
        b.append(el('span', { text: d.title }), el('span', { class: 'meta', text: [d.folder ? `${d.folder}/` : '', [d.session, d.agent].filter(Boolean).join(' · '), when ? docTime(when, now) : ''].filter(Boolean).join(' · ') }));
        return b;
      }),
    ]);
  }

  private guide(): HTMLElement {
    return el('div', {}, [
      el('p', { text: 'An agent, or you, hands a document to this panel and to your phones. It stays on this machine until you delete it.' }),
      el('pre', { text: 'qv doc notes.md              # a .md or .txt file up to 1 MB\nsome-command | qv doc --title "Report" --folder plans\nqv doc ls --tree' }),
      el('p', { text: "Paste this into your agent's instructions:" }),
      el('pre', { class: 'docs-instructions', text: AGENT_INSTRUCTIONS }),
      el('div', { class: 'buttons' }, [
        button('copy that', () => void navigator.clipboard?.writeText(AGENT_INSTRUCTIONS).then(() => this.host.flash('copied'), () => this.host.flash('could not copy'))),
        button('write one here', () => this.editor('', this.selected)),
      ]),
      el('p', { class: 'note', text: 'Or drop a .md file on this panel.' }),
    ]);
  }

  // ---- opening ----

  async openDoc(id: string, newPane = false): Promise<void> {
    const a = await read('/api/docs/{id:hex24}', { params: { id } }).then(narrowed<Doc>());
    if (!a.ok || !a.data || typeof a.data.content !== 'string') {
      this.other = el('div', { class: 'docs-home' }, [el('p', { class: 'error', text: `Could not open it: ${errorText(a.status, a.data)}` }), button('‹ documents', () => this.back())]);
      this.drawMain();
      return;
    }
    this.other = null;
    this.hits = null;
    const doc = a.data;
    this.texts.set(doc.id, { version: doc.version ?? 0, text: doc.content ?? '' });
    const pane = this.newPane(doc, '');
    const at = this.panes.findIndex((p) => p.doc.id === doc.id);
    if (at >= 0) this.panes[at] = pane;
    else if (newPane && !narrow()) this.panes.push(pane);
    else this.panes[0] = pane;
    this.drawMain();
    this.drawTree();
  }

  private back(): void {
    this.other = null;
    this.hits = null;
    this.drawMain();
  }

  private newPane(doc: Doc, readOnly: string): Pane {
    const p: Pane = { key: this.nextKey++, doc, text: doc.content ?? '', savedText: doc.content ?? '', version: doc.version ?? 0, state: { kind: 'clean' }, timer: null, readOnly, element: el('div', { class: 'docs-pane' }) };
    this.drawPane(p);
    return p;
  }

  private mode(p: Pane): Mode {
    if (p.readOnly) return 'reading';
    return readModes(this.store(MODE_KEY))[p.doc.id] ?? 'reading';
  }

  private setMode(p: Pane, m: Mode): void {
    const modes = readModes(this.store(MODE_KEY));
    modes[p.doc.id] = m;
    this.host.store.set(MODE_KEY, JSON.stringify(modes));
    this.drawPane(p);
  }

  private drawPane(p: Pane): void {
    const m = this.mode(p);
    const title = el('span', { class: 'pane-title', text: p.doc.title, title: 'double-click to rename' });
    if (!p.readOnly) title.addEventListener('dblclick', () => void this.renameDoc(p));
    const folders = this.folders !== null;
    const stateText = saveStateText(p.state);
    const head = el('div', { class: 'pane-head' }, [
      ...(p.doc.folder ? p.doc.folder.split('/').map((part) => el('span', { class: 'crumb meta', text: `${part} ›` })) : []),
      title,
      el('span', { class: 'pane-state' + (p.state.kind === 'failed' || p.state.kind === 'conflict' ? ' error' : ''), text: p.readOnly || stateText }),
      p.readOnly
        ? ''
        : el('span', { class: 'pane-modes' }, (['reading', 'live', 'source'] as Mode[]).map((x) => button(x[0].toUpperCase() + x.slice(1), () => this.setMode(p, x), { class: m === x ? 'lit' : '' }))),
      narrow() ? '' : button('⇥', () => this.split(p, false), { title: 'split right (Ctrl+\\)' }),
      narrow() ? '' : button('⤓', () => this.split(p, true), { title: 'split down (Ctrl+Alt+\\)' }),
      button('copy', () => void navigator.clipboard?.writeText(p.text).then(() => this.host.flash('copied'), () => this.host.flash('could not copy'))),
      button('download', () => this.download(p)),
      button('share', () => void this.share(p)),
      folders && !p.readOnly ? button('move', () => void this.askMove(p)) : '',
      p.readOnly ? '' : button('delete', () => void this.deleteDoc(p)),
      button('×', () => this.closePane(p), { title: 'close' }),
    ]);
    const conflict = p.state.kind === 'conflict' ? this.conflictBar(p, p.state.theirs) : '';
    const docEl = el('div', { class: 'pane-doc' });
    const side = el('div', { class: 'pane-side' });
    if (m === 'source') {
      const ta = el('textarea', { class: 'pane-source', spellcheck: 'false' });
      ta.value = p.text;
      ta.addEventListener('input', () => this.edited(p, ta.value, false));
      ta.addEventListener('keydown', (e) => e.stopPropagation());
      docEl.append(ta);
    } else if (m === 'live') this.drawLive(p, docEl);
    else this.drawReading(p, docEl, side);
    if (m !== 'reading') this.drawSide(p, side, null);
    p.element.replaceChildren(head, conflict, el('div', { class: 'pane-body' }, [docEl, side]));
  }

  private context(p: Pane, depth = 0) {
    const md = this.md!;
    const self = p.doc;
    return {
      depth,
      resolves: (t: string) => md.resolveTarget(t, self, this.docs) !== null,
      follow: (link: { target: string; heading?: string }) => void this.follow(link.target, p),
      showTag: (tag: string) => void this.search('#' + tag),
      fillEmbed: (link: Parameters<Render['fillEmbed']>[0], body: HTMLElement, d: number) =>
        void md.fillEmbed(link, body, d, {
          self,
          resolve: (t) => md.resolveTarget(t, self, this.docs),
          read: (ref) => this.textOf(ref.id),
          context: (dd) => this.context(p, dd),
        }),
    };
  }

  private drawReading(p: Pane, docEl: HTMLElement, side: HTMLElement): void {
    const r = this.md!.renderDocument(p.text, this.context(p));
    const props = this.md!.propertiesTable(r.properties, (t) => void this.search('#' + t));
    docEl.append(...[props, r.element].filter((x): x is HTMLElement => !!x));
    this.drawSide(p, side, r);
  }

  // Rendered blocks; a tapped block becomes its Markdown source, Esc draws it again.
  private drawLive(p: Pane, docEl: HTMLElement): void {
    const blocks = splitBlocks(p.text);
    blocks.forEach((src, i) => {
      const b = el('div', { class: 'live-block' }, [this.md!.renderDocument(src, this.context(p)).element]);
      b.addEventListener('click', (e) => {
        if ((e.target as HTMLElement).closest('a')) return;
        const ta = el('textarea', { class: 'pane-source', rows: String(Math.max(2, src.split('\n').length + 1)) });
        ta.value = src;
        ta.style.minHeight = '0';
        const done = () => {
          blocks[i] = ta.value;
          this.edited(p, blocks.filter((x) => x.trim() !== '').join('\n\n') + (p.text.endsWith('\n') ? '\n' : ''), true);
        };
        ta.addEventListener('keydown', (ev) => {
          ev.stopPropagation();
          if (ev.key === 'Escape') done();
        });
        ta.addEventListener('blur', done, { once: true });
        b.replaceWith(ta);
        ta.focus();
      });
      docEl.append(b);
    });
    if (!blocks.length) docEl.append(el('p', { class: 'note', text: 'empty' }));
  }

  private drawSide(p: Pane, side: HTMLElement, r: ReturnType<Render['renderDocument']> | null): void {
    const outline = el('div', {}, [el('h4', { text: 'Outline' })]);
    for (const h of r?.headings ?? []) {
      const b = button(h.text, () => h.element.scrollIntoView({ block: 'start' }), { class: 'linkish' });
      b.style.paddingLeft = `${(h.level - 1) * 8}px`;
      outline.append(el('div', {}, [b]));
    }
    const tags = el('div', {}, [el('h4', { text: 'Tags' }), ...(r?.tags ?? []).map((t) => button(`#${t}`, () => void this.search('#' + t), { class: 'doc-tag' }))]);
    const mentions = el('div', {}, [el('h4', { text: 'Linked mentions' })]);
    const out = el('div', {}, [el('h4', { text: 'Links from here' })]);
    side.replaceChildren(outline, tags, mentions, out);
    if (p.readOnly) return;
    void read('/api/docs/{id:hex24}/links', { params: { id: p.doc.id } }).then(narrowed<DocLinks>()).then((a) => {
      const back = a.ok && Array.isArray(a.data?.backlinks) ? a.data!.backlinks! : [];
      const links = a.ok && Array.isArray(a.data?.links) ? a.data!.links! : [];
      (mentions.firstChild as HTMLElement).textContent = `Linked mentions · ${back.length}`;
      if (!back.length) mentions.append(el('p', { class: 'note', text: 'No document links here.' }));
      for (const b of back) {
        const row = button('', () => void this.openDoc(b.id), { class: 'docs-result' });
        row.append(el('span', { text: b.title }), el('span', { class: 'meta', text: [b.line ?? '', b.folder ? `${b.folder}/` : ''].filter(Boolean).join(' · ') }));
        mentions.append(row);
      }
      for (const l of links) {
        const t = l.target ?? '';
        out.append(l.to?.id ? el('div', {}, [button(t, () => void this.openDoc(l.to!.id), { class: 'linkish' })]) : el('div', { class: 'note', text: `${t} (not written yet)` }));
      }
    });
  }

  private async follow(target: string, from: Pane): Promise<void> {
    const d = this.md!.resolveTarget(target, from.doc, this.docs);
    if (d) return this.openDoc(d.id);
    if (!window.confirm(`No document "${target}" yet. Write it?`)) return;
    const slash = target.lastIndexOf('/');
    this.editor(slash >= 0 ? target.slice(slash + 1) : target, slash >= 0 ? target.slice(0, slash) : from.doc.folder ?? '');
  }

  private async textOf(id: string): Promise<string> {
    const meta = this.docs.find((d) => d.id === id);
    const have = this.texts.get(id);
    if (have && meta && (meta.version ?? 0) === have.version) return have.text;
    const a = await read('/api/docs/{id:hex24}', { params: { id } }).then(narrowed<Doc>());
    if (!a.ok || typeof a.data?.content !== 'string') throw new Error(errorText(a.status, a.data));
    this.texts.set(id, { version: a.data.version ?? 0, text: a.data.content });
    return a.data.content;
  }

  private split(p: Pane, down: boolean): void {
    this.down = down;
    const copy = this.newPane({ ...p.doc, content: p.text }, p.readOnly);
    copy.version = p.version;
    this.panes.splice(this.panes.indexOf(p) + 1, 0, copy);
    this.drawMain();
  }

  private closePane(p: Pane): void {
    if (p.state.kind === 'dirty') void this.save(p);
    this.panes = this.panes.filter((x) => x !== p);
    this.drawMain();
    this.drawTree();
  }

  private keys(e: KeyboardEvent): void {
    const front = this.panes[0];
    if (!front || !mod(e)) return;
    if (e.key.toLowerCase() === 'e' && !front.readOnly) {
      e.preventDefault();
      this.setMode(front, this.mode(front) === 'reading' ? 'live' : 'reading');
    } else if (e.key === '\\') {
      e.preventDefault();
      this.split(front, e.altKey);
    }
  }

  // ---- saving ----

  private edited(p: Pane, text: string, redraw: boolean): void {
    p.text = text;
    p.state = { kind: 'dirty' };
    for (const o of this.panes) if (o !== p && o.doc.id === p.doc.id) (o.text = text), this.drawPane(o);
    if (redraw) this.drawPane(p);
    else this.drawState(p);
    if (p.timer) clearTimeout(p.timer);
    p.timer = setTimeout(() => {
      p.timer = null;
      void this.save(p);
    }, 1000);
  }

  private drawState(p: Pane): void {
    const s = p.element.querySelector('.pane-state');
    if (s) {
      s.textContent = saveStateText(p.state);
      s.classList.toggle('error', p.state.kind === 'failed' || p.state.kind === 'conflict');
    }
  }

  private saving = new Set<string>();

  async save(p: Pane, version = p.version): Promise<void> {
    if (this.saving.has(p.doc.id)) return;
    const text = p.text;
    const why = textRefusal(text);
    if (why) {
      p.state = { kind: 'failed', reason: why };
      return this.drawState(p);
    }
    this.saving.add(p.doc.id);
    const wasConflict = p.state.kind === 'conflict';
    p.state = { kind: 'saving' };
    if (wasConflict) this.drawPane(p); // the conflict's choices go
    else this.drawState(p);
    const a = await send('/api/docs/{id:hex24}', 'PUT', { content: text }, { params: { id: p.doc.id }, headers: { 'if-match': ifMatch(version) } }).then(narrowed<Doc & { doc?: DocMeta }>());
    this.saving.delete(p.doc.id);
    if (a.status === 409 && a.data?.doc) {
      p.state = { kind: 'conflict', theirs: a.data.doc };
      return this.drawPane(p);
    }
    if (!a.ok) {
      p.state = { kind: 'failed', reason: errorText(a.status, a.data) };
      return this.drawState(p);
    }
    p.version = typeof a.data?.version === 'number' ? a.data.version : p.version + 1;
    p.savedText = text;
    for (const o of this.panes) if (o.doc.id === p.doc.id) o.version = p.version;
    this.texts.set(p.doc.id, { version: p.version, text });
    const meta = this.docs.find((d) => d.id === p.doc.id);
    if (meta) meta.version = p.version;
    if (p.text !== text) return this.save(p); // changed while saving
    p.state = { kind: 'saved' };
    this.drawState(p);
  }

  private conflictBar(p: Pane, theirs: DocMeta): HTMLElement {
    return el('div', { class: 'docs-conflict', role: 'alert' }, [
      el('span', { text: saveStateText({ kind: 'conflict', theirs }) }),
      button('Overwrite', () => void this.save(p, theirs.version ?? 0)),
      button('Keep both', () => void this.keepBoth(p)),
      button('Take theirs', () => void this.openDoc(p.doc.id)),
    ]);
  }

  private async keepBoth(p: Pane): Promise<void> {
    const title = `${p.doc.title} (edited)`;
    const a = await request<DocMeta>('/api/docs', { method: 'POST', body: { content: p.text, title, session: this.host.session ?? '', folder: p.doc.folder ?? '', copyOf: p.doc.id } satisfies DocBody });
    if (!a.ok) {
      p.state = { kind: 'failed', reason: errorText(a.status, a.data) };
      return this.drawPane(p);
    }
    this.host.flash(`kept both: saved as “${a.data?.title ?? title}”`);
    await this.load();
    await this.openDoc(p.doc.id);
  }

  // ---- writing and uploading ----

  editor(title: string, folder: string): void {
    const t = el('input', { placeholder: 'title (default: the first heading)', value: title });
    const f = el('input', { placeholder: 'folder (empty: the top)', value: folder });
    const text = el('textarea', {});
    text.value = title ? `# ${title}\n\n` : '';
    const note = el('p', { class: 'error hidden' });
    for (const x of [t, f, text]) x.addEventListener('keydown', (e) => e.stopPropagation());
    const save = button('save', async () => {
      const why = textRefusal(text.value);
      const fo = cleanFolder(f.value);
      const fail = (r: string) => ((note.textContent = `not saved: ${r}`), note.classList.remove('hidden'));
      if (why) return fail(why);
      if (!fo.ok) return fail(fo.error);
      const body: DocBody = { content: text.value, session: this.host.session ?? '', folder: fo.path };
      if (t.value.trim()) body.title = t.value.trim();
      const a = await request<DocMeta>('/api/docs', { method: 'POST', body });
      if (!a.ok || !a.data?.id) return fail(errorText(a.status, a.data));
      this.host.flash('saved');
      this.other = null;
      await this.load();
      await this.openDoc(a.data.id);
    });
    this.other = el('div', { class: 'docs-editor' }, [t, this.folders ? f : '', text, note, el('div', { class: 'buttons' }, [save, button('cancel', () => this.back())])]);
    this.drawMain();
    (title ? text : t).focus();
  }

  async uploadFiles(files: File[]): Promise<void> {
    let last: string | null = null;
    let sent = 0;
    for (const file of files) {
      const why = uploadRefusal({ name: file.name, type: file.type, size: file.size });
      if (why) {
        this.host.flash(why);
        continue;
      }
      const form = new FormData();
      form.append('file', file, file.name);
      form.append('session', this.host.session ?? '');
      form.append('folder', this.selected);
      try {
        const res = await fetch('/api/docs', { method: 'POST', body: form, credentials: 'same-origin' });
        const data = (await res.json().catch(() => null)) as DocMeta | null;
        if (!res.ok || !data?.id) {
          this.host.flash(`${file.name}: ${errorText(res.status, data)}`);
          continue;
        }
        last = data.id;
        sent++;
      } catch {
        this.host.flash(`${file.name}: not sent`);
      }
    }
    if (!sent) return;
    await this.load();
    if (sent === 1 && last) {
      this.host.flash('saved');
      await this.openDoc(last);
    } else this.host.flash('uploaded');
  }

  // ---- folders and moves ----

  private async makeFolder(): Promise<void> {
    const sel = this.selected;
    const name = window.prompt('New folder' + (sel ? ` in ${sel}/` : ''));
    if (!name) return;
    const c = cleanFolder(sel ? `${sel}/${name}` : name);
    if (!c.ok || !c.path) return this.host.flash(c.ok ? 'not a folder name' : c.error);
    const a = await send('/api/docs/folders', 'POST', { path: c.path });
    if (!a.ok) return this.host.flash(errorText(a.status, a.data));
    this.select(c.path);
    await this.load();
  }

  private async renameFolder(from: string): Promise<void> {
    const to = window.prompt('Rename or move the folder (a path from the top)', from);
    if (to === null) return;
    const c = cleanFolder(to);
    if (!c.ok || !c.path) return this.host.flash(c.ok ? 'not a folder name' : c.error);
    await this.moveFolder(from, c.path);
  }

  private async moveFolder(from: string, to: string): Promise<void> {
    const a = await send('/api/docs/folders/move', 'POST', { from, to });
    if (!a.ok) return this.host.flash(errorText(a.status, a.data));
    this.host.flash('moved');
    if (this.selected === from) this.select(to);
    await this.load();
  }

  private async deleteFolder(folder: string): Promise<void> {
    if (!window.confirm(`Remove the folder "${folder}"? Only an empty folder can go.`)) return;
    const a = await send('/api/docs/folders', 'DELETE', undefined, { query: { path: folder } });
    if (!a.ok) return this.host.flash(errorText(a.status, a.data));
    this.select('');
    await this.load();
  }

  private async askMove(p: Pane): Promise<void> {
    const to = window.prompt('Move to which folder? (empty: the top)', p.doc.folder ?? '');
    if (to === null) return;
    const c = cleanFolder(to);
    if (!c.ok) return this.host.flash(c.error);
    await this.moveDoc(p.doc.id, c.path);
  }

  private async moveDoc(id: string, folder: string): Promise<void> {
    const a = await send('/api/docs/{id:hex24}', 'PATCH', { folder }, { params: { id } }).then(narrowed<DocMeta>());
    if (!a.ok) return this.host.flash(errorText(a.status, a.data));
    this.host.flash(folder ? `moved to ${folder}/` : 'moved to the top');
    for (const p of this.panes) if (p.doc.id === id) (p.doc.folder = folder), this.drawPane(p);
    await this.load();
  }

  private async renameDoc(p: Pane): Promise<void> {
    const title = window.prompt('Title', p.doc.title);
    if (!title || !title.trim() || title.trim() === p.doc.title) return;
    const a = await send('/api/docs/{id:hex24}', 'PATCH', { title: title.trim() }, { params: { id: p.doc.id } }).then(narrowed<DocMeta>());
    if (!a.ok) return this.host.flash(errorText(a.status, a.data));
    p.doc.title = a.data?.title ?? title.trim();
    this.drawPane(p);
    await this.load();
  }

  private async deleteDoc(p: Pane): Promise<void> {
    if (!window.confirm(`Delete "${p.doc.title}" from this machine? Copies already on phones stay.`)) return;
    const a = await send('/api/docs/{id:hex24}', 'DELETE', undefined, { params: { id: p.doc.id } });
    if (!a.ok) return this.host.flash(errorText(a.status, a.data));
    this.host.flash('deleted');
    this.panes = this.panes.filter((x) => x.doc.id !== p.doc.id);
    await this.load();
  }

  private download(p: Pane): void {
    const a = el('a', { href: URL.createObjectURL(new Blob([p.text], { type: 'text/markdown' })), download: p.doc.fileName || `${p.doc.title}.md` });
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 5000);
  }

  private async share(p: Pane): Promise<void> {
    const file = new File([p.text], p.doc.fileName || `${p.doc.title}.md`, { type: 'text/markdown' });
    const nav = navigator as Navigator & { canShare?: (d: unknown) => boolean };
    if (nav.share && nav.canShare?.({ files: [file] })) {
      try {
        await nav.share({ files: [file], title: p.doc.title });
        return;
      } catch {
        return; // the user closed the sheet
      }
    }
    this.download(p);
  }

  // ---- search ----

  async search(q: string): Promise<void> {
    const query = q.trim();
    if (!query) return;
    const read = await Promise.all(
      this.docs.map(async (meta) => {
        try {
          return { meta, text: await this.textOf(meta.id) };
        } catch {
          return { meta, text: '' };
        }
      }),
    );
    this.hits = { query, hits: searchDocs(query, read) };
    this.other = null;
    this.drawMain();
  }

  private results(): HTMLElement {
    const h = this.hits!;
    return el('div', { class: 'docs-home' }, [
      el('p', {}, [el('strong', { text: h.query }), ` · ${resultCount(h.hits.length)} `, button('×', () => this.back(), { title: 'close the results' })]),
      ...h.hits.map((x) => {
        const b = button('', () => void this.openDoc(x.doc.id), { class: 'docs-result' });
        b.append(el('span', { text: x.doc.title }), el('span', { class: 'meta', text: [x.doc.folder ? `${x.doc.folder}/` : '', x.line].filter(Boolean).join(' · ') }));
        return b;
      }),
    ]);
  }

  // ---- a pane's file, a sent copy ----

  async openFile(path: string, line?: number): Promise<void> {
    await this.show();
    const pane = await this.host.activePane();
    if (!pane) return this.note('Not opened (no pane).');
    const a = await read('/api/files/read', { query: { pane, path } }).then(narrowed<FileRead & FileRefused>());
    if (!a.ok || !a.data) return this.note(fileRefusal(a.status, a.data, a.data?.cwd ?? 'this folder'));
    const f = a.data;
    const pv = previewOf(f);
    const view = el('div', { class: 'pane-doc' });
    if (pv.kind === 'image') {
      // from a blob, as a picture: an SVG cannot run script there
      const bytes = Uint8Array.from(atob(f.data ?? ''), (c) => c.charCodeAt(0));
      const url = URL.createObjectURL(new Blob([bytes], { type: pv.mime }));
      view.append(el('img', { class: 'file-image', src: url, alt: f.name ?? '' }));
    } else if (pv.kind === 'markdown') view.append(this.md!.renderMarkdown(f.content ?? ''));
    else if (pv.kind === 'text') {
      const lines = el('div', { class: 'file-lines' });
      (f.content ?? '').replace(/\n$/, '').split('\n').forEach((l, i) => lines.append(el('div', { class: 'file-line' + (line === i + 1 ? ' hit' : '') }, [el('span', { class: 'ln', text: String(i + 1) }), el('span', { text: l })])));
      view.append(lines);
      if (line) queueMicrotask(() => lines.querySelector('.hit')?.scrollIntoView({ block: 'center' }));
    } else view.append(el('p', { class: 'note', text: "Can't preview this file." }));
    const keep = keepable(f)
      ? button('Keep as document', async () => {
          const k = await request('/api/docs', { method: 'POST', body: { fromFile: { pane, path: f.path ?? path } } satisfies DocBody });
          if (!k.ok) return this.host.flash(`Not kept: ${errorText(k.status, k.data)}`);
          this.host.flash(k.status === 200 ? 'kept already' : 'kept');
          void this.load();
        })
      : '';
    this.other = el('div', { class: 'docs-pane' }, [
      el('div', { class: 'pane-head' }, [el('span', { class: 'pane-title', text: f.rel || f.name || path }), button('Download', () => this.downloadFile(f)), keep, button('×', () => this.back(), { title: 'close' })]),
      el('div', { class: 'pane-body' }, [view]),
    ]);
    this.drawMain();
  }

  private downloadFile(f: FileRead): void {
    const blob = f.kind === 'image' ? new Blob([Uint8Array.from(atob(f.data ?? ''), (c) => c.charCodeAt(0))], { type: 'application/octet-stream' }) : new Blob([f.content ?? ''], { type: 'application/octet-stream' });
    const a = el('a', { href: URL.createObjectURL(blob), download: f.name ?? 'file' });
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 5000);
  }

  async openSent(sent: { id?: string; sha256?: string; run?: string; file?: string; title?: string }): Promise<void> {
    await this.show();
    let current: Doc | null = null;
    if (sent.id) {
      const a = await read('/api/docs/{id:hex24}', { params: { id: sent.id } }).then(narrowed<Doc>());
      if (a.ok && a.data?.id) current = a.data;
    }
    const what = sentOpen({ sha256: sent.sha256, copy: !!(sent.run && sent.file) }, current);
    if (what.kind === 'doc') return this.openDoc(what.id);
    if (what.kind === 'none') return this.note(what.note);
    const res = await fetch('/api/orch/doc' + query({ run: sent.run, file: sent.file }), { credentials: 'same-origin', cache: 'no-store' }).catch(() => null);
    if (!res || res.status === 404) return this.note(COPY_GONE);
    if (!res.ok) return this.note(`Not opened (${res.status}).`);
    const text = await res.text();
    this.other = null;
    this.hits = null;
    this.panes = [this.newPane({ id: `sent:${sent.run}/${sent.file}`, title: sent.title || current?.title || sent.file || 'sent copy', content: text }, what.note)];
    this.drawMain();
  }

  private note(text: string): void {
    this.other = el('div', { class: 'docs-home' }, [el('p', { text }), button('‹ documents', () => this.back())]);
    this.drawMain();
  }
}
