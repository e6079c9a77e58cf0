// Drawing the vault page: the left panel (Files, Search, Tags), the note
// pane (tabs, header, conflict banner, the reading view or the editor), the
// right panel (outline, backlinks, outgoing links, tags) and the notice.
// Text from notes and the share is set as text; Markdown goes through the
// front's one Markdown module.

import { button, el } from '../common/dom';
import { propertiesTable, renderDocumentParts } from '../markdown/render';
import { linkText } from '../markdown/dialect';
import { folderOf, noteName } from '../lib/vaultpaths';
import { buildFileTree, type TreeNode } from '../lib/vaulttree';
import { outline } from '../lib/vaulttext';
import { emptyHint } from '../lib/vaulttouch';
import { SEARCH_ROWS } from '../lib/vaultsearch';
import { findHeading, idle, type Drawer, type Region, type Tab, type VaultApp } from './app';
import type { Overlays } from './overlays';

// Markdown drawn at a time: a screen of an ordinary note first, then a part
// more whenever the reader comes near the end (micromark takes some
// milliseconds a kilobyte)
const FIRST_PART = 1024;
const PART_SIZE = 12288;
// a long note's outline and links: the first rows, and how many more
const SIDE_ROWS = 300;
// The search's hits drawn at a time: more than a tall screen shows.
const SEARCH_PART = 60;

export class VaultView implements Drawer {
  readonly body = el('div', { class: 'vault-body' });
  private readonly left = el('aside', { class: 'vault-left' });
  private readonly leftHead = el('div', { class: 'left-head' });
  private readonly leftBody = el('div', { class: 'left-body', id: 'left-body' });
  private readonly leftFoot = el('div', { class: 'left-foot' });
  private readonly pane = el('main', { class: 'vault-pane' });
  private readonly tabStrip = el('div', { class: 'vault-tabs', role: 'tablist' });
  private readonly head = el('div', { class: 'note-head' });
  private readonly banner = el('div', { class: 'note-banner' });
  private readonly noteBody = el('div', { class: 'note-body' });
  private readonly right = el('aside', { class: 'vault-right', id: 'right' });
  private readonly noticeEl = el('div', { class: 'vault-notice hidden', id: 'note' });
  private readonly searchInput = el('input', { class: 'search-input', type: 'search', placeholder: 'Search · tag:x path:y', autocomplete: 'off', spellcheck: 'false' });
  private titleInput: { path: string; input: HTMLInputElement } | null = null;
  // the Files tree, made again only when a path comes or goes
  private tree: { layout: number; items: { path: string; title: string; folder: string; modified: number }[]; root: TreeNode } | null = null;
  private shown: { tab: Tab; mode: 'read' | 'edit'; element: HTMLElement } | null = null;
  // the last click in a note asked for a new tab (Ctrl or ⌘ held)
  private newTabClick = false;
  phone = false;
  touch = false; // a touch screen: its hints name what there is to tap
  backTo: string | null = null; // the terminal page a phone goes back to, when it has one
  leftOpen = false;
  rightOpen = false;
  overlays: Overlays | null = null;
  // what had the keyboard when a panel opened over the note: it has it
  // again when the panel closes on Esc
  private panelFocus: Element | null = null;
  private focusBeforePress: Element | null = null;

  constructor(
    private readonly app: VaultApp,
    private readonly root: HTMLElement,
  ) {
    this.left.append(this.leftHead, this.leftBody, this.leftFoot);
    this.pane.append(this.tabStrip, this.head, this.banner, this.noteBody);
    this.body.append(this.left, this.pane, this.right);
    this.searchInput.addEventListener('input', () => app.runSearch(this.searchInput.value, true));
    this.leftBody.addEventListener('click', (e) => this.onLeftClick(e));
    this.right.addEventListener('click', (e) => this.onRightClick(e));
    this.tabStrip.addEventListener('click', (e) => this.onTabClick(e));
    this.noticeEl.addEventListener('click', () => {
      app.notice = '';
      this.drawNotice();
    });
    this.noteBody.addEventListener('click', (e) => (this.newTabClick = e.ctrlKey || e.metaKey), true);
    // a tap on the note closes the phone's drawers
    this.pane.addEventListener('click', (e) => {
      if (!this.phone || !(this.leftOpen || this.rightOpen) || (e.target as HTMLElement).closest('.drawer-toggle, .info-toggle')) return;
      this.leftOpen = this.rightOpen = false;
      this.layout();
    });
  }

  // ---- layout ----

  // A panel that opens over the note remembers what had the keyboard (as
  // it was before the press on its button took it).
  private panelToggle(label: string, title: string, cls: string, flip: () => void): HTMLButtonElement {
    const b = button(label, () => {
      const was = this.overNote();
      flip();
      if (!was && this.overNote()) this.panelFocus = this.focusBeforePress ?? document.activeElement;
      this.focusBeforePress = null;
    }, { class: `pane-button ${cls}`, title });
    b.addEventListener('pointerdown', () => (this.focusBeforePress = document.activeElement));
    return b;
  }

  private wide(): boolean {
    return !this.phone && innerWidth >= 1050;
  }

  // Whether a panel is open over the note (a drawer on a phone, the right
  // panel where the page is too narrow to keep it beside the note).
  private overNote(): boolean {
    return (this.phone && this.leftOpen) || (!this.wide() && this.rightOpen);
  }

  // Esc: the panel over the note closes and the keyboard goes back to what
  // had it. False when none was open.
  closePanel(): boolean {
    if (!this.overNote()) return false;
    this.leftOpen = this.rightOpen = false;
    this.layout();
    const back = this.panelFocus;
    this.panelFocus = null;
    if (back instanceof HTMLElement && back.isConnected) back.focus();
    else if (document.activeElement instanceof HTMLElement && document.activeElement.closest('.vault-right, .vault-left')) document.activeElement.blur();
    return true;
  }

  layout(): void {
    const wide = this.wide();
    this.root.classList.toggle('phone', this.phone);
    this.root.classList.toggle('wide', wide);
    this.left.classList.toggle('shut', this.phone && !this.leftOpen);
    this.right.classList.toggle('shut', !wide && !this.rightOpen);
  }

  draw(regions: Set<Region>): void {
    const all = regions.has('all');
    if (this.app.state !== 'ready') return this.drawState();
    if (!this.body.isConnected) {
      this.root.replaceChildren(this.body, this.noticeEl);
      document.querySelector('.vault-loading')?.remove();
      this.layout();
    }
    if (all || regions.has('left')) this.drawLeft();
    if (all || regions.has('tabs')) this.drawTabs();
    const note = all || regions.has('note');
    if (note) this.drawNote();
    // about the note, once the note itself is on screen
    if (all || regions.has('right')) {
      if (note) idle(() => this.drawRight());
      else this.drawRight();
    }
    if (all || regions.has('notice')) this.drawNotice();
  }

  private drawState(): void {
    if (this.app.state === 'failed') {
      document.querySelector('.vault-loading')?.remove();
      this.root.replaceChildren(el('p', { class: 'vault-state error', text: this.app.failure }));
    }
  }

  // ---- left panel ----

  private drawLeft(): void {
    const app = this.app;
    const mode = (label: string, panel: typeof app.panel) =>
      button(label, () => {
        app.panel = panel;
        this.drawLeft();
        if (panel === 'search') this.searchInput.focus();
      }, { class: 'mode' + (app.panel === panel ? ' on' : ''), 'data-mode': panel });
    this.leftHead.replaceChildren(
      mode('Files', 'files'),
      mode('Search', 'search'),
      mode('Tags', 'tags'),
      el('span', { class: 'grow' }),
      button('⌕', () => this.overlays?.openSwitcher(), { class: 'left-tool open-switcher', title: 'Open a note (Ctrl+K)' }),
      button('+', () => void app.newNote(), { class: 'left-tool new-note', id: 'new-note', title: 'New note' }),
    );
    if (app.panel === 'files') this.drawFiles();
    else if (app.panel === 'search') this.drawSearch();
    else this.drawTags();
    this.leftFoot.replaceChildren(
      el('span', { class: 'vault-name', id: 'vault-name', text: `⌂ ${app.desc?.name || app.scope || 'vault'}`, title: app.scope || 'the whole vault' }),
      button('⚙', () => this.overlays?.openSettings(), { class: 'left-tool vault-settings', title: 'Vault settings and plugins' }),
    );
  }

  private drawFiles(): void {
    const app = this.app;
    if (this.tree?.layout !== app.index.layout) {
      const items = app.index.noteList().map((n) => ({ path: n.path, title: n.title, folder: n.folder, modified: Math.floor(n.mtime / 1000) }));
      this.tree = { layout: app.index.layout, items, root: buildFileTree(items, app.index.folders) };
    }
    const { items, root: tree } = this.tree;
    const activePath = app.activeTab?.path;
    const box = el('div', { class: 'tree', role: 'tree' });
    const frag = document.createDocumentFragment();
    const walk = (node: TreeNode, depth: number) => {
      for (const c of node.children) {
        const open = app.openFolders.has(c.path);
        const row = el('div', { class: 'tree-row tree-folder', role: 'treeitem', 'data-kind': 'folder', 'data-path': c.path, title: c.path, 'aria-expanded': String(open) }, [
          el('span', { class: 'tree-chevron', text: open ? '▾' : '▸' }),
          el('span', { class: 'tree-label', text: c.name }),
        ]);
        row.style.paddingLeft = `${10 + 14 * depth}px`;
        frag.append(row);
        if (open) walk(c, depth + 1);
      }
      for (const i of node.items) {
        const it = items[i];
        const row = el('div', { class: 'tree-row tree-note' + (it.path === activePath ? ' active' : ''), role: 'treeitem', 'data-kind': 'note', 'data-path': it.path, title: it.path }, [
          el('span', { class: 'tree-label', text: it.title }),
        ]);
        row.style.paddingLeft = `${24 + 14 * depth}px`;
        frag.append(row);
      }
    };
    walk(tree, 0);
    box.append(frag);
    const out: HTMLElement[] = [box];
    if (!items.length) out.push(el('div', { class: 'left-line', text: 'No notes yet. + makes one.' }));
    this.leftBody.replaceChildren(...out);
  }

  private drawSearch(): void {
    const app = this.app;
    if (this.searchInput.value !== app.query) this.searchInput.value = app.query;
    const results = el('div', { class: 'search-results' });
    const hits = app.hits;
    if (hits.length) {
      const notes = app.hitNotes;
      results.append(el('div', { class: 'search-count', text: `${notes} note${notes === 1 ? '' : 's'}` }));
    }
    // The first hits at once, the rest a part at a time as the reader comes
    // near them: a key costs the rows a screen shows, not every row.
    const shown = hits.slice(0, SEARCH_ROWS);
    let next = 0;
    const more = () => {
      const end = Math.min(shown.length, next + SEARCH_PART);
      for (; next < end; next++) {
        const h = shown[next];
        if (h.path !== shown[next - 1]?.path) results.append(el('div', { class: 'search-note', 'data-kind': 'note', 'data-path': h.path, id: `sh-${next}`, text: noteName(h.path), title: h.path }));
        if (h.snippet) results.append(el('div', { class: 'search-line', 'data-kind': 'note', 'data-path': h.path, id: `sl-${next}`, text: h.snippet }));
      }
      return next < shown.length;
    };
    const rest = more();
    // the field stays where it is, so that typing in it goes on undisturbed
    const box = this.searchInput.parentElement;
    if (box?.parentElement === this.leftBody) box.querySelector('.search-results')?.replaceWith(results);
    else this.leftBody.replaceChildren(el('div', { class: 'search-box' }, [this.searchInput, results]));
    if (rest) this.drawOnScroll(this.leftBody, results, more, () => results.isConnected);
  }

  private drawTags(): void {
    const tags = this.app.tagsOf();
    const box = el('div', { class: 'tags' });
    if (!tags) box.append(el('div', { class: 'left-line', text: 'Reading the tags…' }));
    else if (!tags.length) box.append(el('div', { class: 'left-line', text: 'No tags. Write #tag in a note.' }));
    for (const [tag, notes] of tags ?? []) {
      const depth = tag.split('/').length - 1;
      const row = el('div', { class: 'tag-row', 'data-kind': 'tag', 'data-tag': tag, id: `t-${tag}` }, [
        el('span', { class: 'tag-label', text: '#' + tag.slice(tag.lastIndexOf('/') + 1) }),
        el('span', { class: 'count', text: String(notes) }),
      ]);
      row.style.paddingLeft = `${12 + 14 * depth}px`;
      box.append(row);
    }
    this.leftBody.replaceChildren(box);
  }

  private onLeftClick(e: MouseEvent): void {
    const row = (e.target as HTMLElement).closest<HTMLElement>('[data-kind]');
    if (!row) return;
    const kind = row.dataset.kind;
    if (kind === 'folder') {
      const p = row.dataset.path!;
      if (this.app.openFolders.has(p)) this.app.openFolders.delete(p);
      else this.app.openFolders.add(p);
      this.drawLeft();
    } else if (kind === 'note') {
      this.leftOpen = false;
      this.layout();
      void this.app.openNote(row.dataset.path!, e.ctrlKey || e.metaKey);
    } else if (kind === 'tag') {
      this.app.runSearch(`tag:${row.dataset.tag}`);
    }
  }

  // ---- tabs ----

  private drawTabs(): void {
    const app = this.app;
    this.tabStrip.replaceChildren(
      ...app.tabs.map((t, i) =>
        el('div', { class: 'vault-tab' + (i === app.active ? ' active' : ''), role: 'tab', 'data-index': String(i), 'data-path': t.path, title: t.path }, [
          el('span', { class: 'tab-title', text: noteName(t.path) }),
          el('span', { class: 'tab-dirty', text: t.note.dirty ? '●' : '' }),
          el('span', { class: 'tab-x', text: '×', title: 'close', role: 'button' }),
        ]),
      ),
    );
  }

  private onTabClick(e: MouseEvent): void {
    const tab = (e.target as HTMLElement).closest<HTMLElement>('.vault-tab');
    if (!tab) return;
    const i = Number(tab.dataset.index);
    if ((e.target as HTMLElement).closest('.tab-x')) {
      e.stopPropagation();
      void this.app.closeTab(i);
    } else this.app.activate(i);
  }

  // ---- the note ----

  private drawNote(): void {
    const app = this.app;
    const tab = app.activeTab;
    const drawer = this.panelToggle('☰', 'Notes', 'drawer-toggle', () => {
      this.leftOpen = !this.leftOpen;
      this.layout();
    });
    const info = this.panelToggle('¶', 'About this note', 'info-toggle', () => {
      this.rightOpen = !this.rightOpen;
      this.layout();
      this.drawRight();
    });
    const back = this.backTo ? el('a', { class: 'pane-button back-to-terminal', href: this.backTo, title: 'Back to the terminal', text: '‹ terminal' }) : '';
    if (!tab) {
      this.head.replaceChildren(back, drawer, el('span', { class: 'grow' }));
      this.banner.replaceChildren();
      this.shown = null;
      this.noteBody.replaceChildren(el('div', { class: 'note-empty', text: emptyHint({ touch: this.touch, drawer: this.phone, notes: app.index.notes.size > 0 }) }));
      return;
    }
    const folder = folderOf(tab.path);
    // a title being typed keeps its field (taking it out would end the edit)
    const typing = app.titleEdit === tab.path && this.titleInput?.path === tab.path && this.titleInput.input.isConnected;
    if (!typing) this.head.replaceChildren(
      back,
      drawer,
      folder ? el('span', { class: 'note-folder', text: `${folder} /` }) : '',
      this.titleOf(tab),
      el('span', { class: 'grow' }),
      button(tab.editing ? '◉ Read' : '✎ Edit', () => app.toggleMode(), { class: 'pane-button note-mode', id: 'mode' }),
      button('Delete', () => this.overlays?.confirmDelete(tab.path), { class: 'pane-button note-delete', id: 'delete' }),
      info,
    );
    const n = tab.note;
    const banner: HTMLElement[] = [];
    if (n.conflict) {
      banner.push(
        el('div', { class: 'conflict', role: 'alert' }, [
          el('span', { text: n.gone ? 'This note was removed on disk while you were writing it.' : 'This note changed on disk while you were writing it.' }),
          button('Keep mine', () => void app.keepMine(), { class: 'pane-button keep-mine', id: 'mine' }),
          button("Use the disk's", () => void app.useDisk(), { class: 'pane-button use-disk', id: 'theirs' }),
        ]),
      );
    } else if (n.gone) {
      banner.push(el('div', { class: 'save-error', text: 'This note is no longer on the machine.' }));
    }
    if (n.error && !n.conflict) banner.push(el('div', { class: 'save-error', text: `Not saved: ${n.error}` }));
    this.banner.replaceChildren(...banner);
    this.drawBody(tab);
  }

  private titleOf(tab: Tab): HTMLElement {
    const app = this.app;
    if (app.titleEdit !== tab.path) {
      this.titleInput = null;
      const t = el('span', { class: 'note-title', id: 'title', text: noteName(tab.path), title: 'Rename' });
      t.addEventListener('click', () => app.beginTitleEdit());
      return t;
    }
    if (this.titleInput?.path === tab.path) return this.titleInput.input;
    const input = el('input', { class: 'title-input', type: 'text', spellcheck: 'false', 'aria-label': 'the note’s name' });
    input.value = noteName(tab.path);
    let done = false;
    const commit = () => {
      if (done) return;
      done = true;
      void app.commitTitle(tab.path, input.value);
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        commit();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        done = true;
        app.cancelTitleEdit();
      }
    });
    input.addEventListener('blur', commit);
    this.titleInput = { path: tab.path, input };
    requestAnimationFrame(() => {
      input.focus();
      input.select();
    });
    return input;
  }

  private drawBody(tab: Tab): void {
    const mode = tab.editing ? 'edit' : 'read';
    const element = tab.editing ? this.editorOf(tab) : this.readingOf(tab);
    if (this.shown && this.shown.tab === tab && this.shown.mode === mode && this.shown.element === element && element.isConnected) return;
    this.shown = { tab, mode, element };
    this.noteBody.replaceChildren(element);
    // (a new view starts at the top: asking would lay the note out at once)
    if (mode === 'read') {
      if (tab.scroll) element.scrollTop = tab.scroll;
    } else if (!this.phone) element.focus();
  }

  private editorOf(tab: Tab): HTMLTextAreaElement {
    if (!tab.editor) {
      const ta = el('textarea', { class: 'note-editor', spellcheck: 'true', 'aria-label': `${noteName(tab.path)}, its text` });
      ta.value = tab.note.text;
      ta.addEventListener('input', () => this.app.edited(tab, ta.value));
      tab.editor = ta;
    } else if (!tab.note.dirty && tab.editor.value !== tab.note.text) {
      tab.editor.value = tab.note.text;
    }
    return tab.editor;
  }

  // The reading view of the tab's text: drawn once for each text, its
  // first part at once and the rest a part at a time while the page idles.
  private readingOf(tab: Tab): HTMLElement {
    const text = tab.note.text;
    if (tab.drawn && tab.drawn.text === text) return tab.drawn.element;
    const wrap = el('div', { class: 'note-read', id: `read-${tab.path}` });
    const parts = renderDocumentParts(text, this.app.context(tab.path, 0, () => this.newTabClick), PART_SIZE, document, FIRST_PART);
    const props = propertiesTable(
      parts.properties.filter((p) => !p.key.startsWith('qv-')),
      (t) => this.app.runSearch(`tag:${t}`),
    );
    if (props) wrap.append(props);
    wrap.append(parts.element);
    wrap.addEventListener('scroll', () => (tab.scroll = wrap.scrollTop), { passive: true });
    const drawn = { text, element: wrap, more: () => parts.more() };
    tab.drawn = drawn;
    if (!parts.done) this.drawOnScroll(wrap, wrap, drawn.more, () => tab.drawn === drawn);
    return wrap;
  }

  // The rest of a long list (a note's parts, a search's hits) is drawn into
  // `box` as the reader comes near its end in the scrolling `root`, a part
  // at a time while the page idles: a note of a megabyte costs what is read
  // of it. `more` draws the next part and answers whether any is left;
  // `current` answers whether the drawing is still the one shown.
  private drawOnScroll(root: HTMLElement, box: HTMLElement, more: () => boolean, current: () => boolean): void {
    const mark = el('div', { class: 'more-below', 'aria-hidden': 'true' });
    box.append(mark);
    const seen = new IntersectionObserver(
      (entries) => {
        if (!current()) return seen.disconnect();
        if (!entries.some((e) => e.isIntersecting)) return;
        idle(() => {
          if (!current()) return;
          const left = more();
          box.append(mark); // after what was just drawn
          if (!left) {
            seen.disconnect();
            mark.remove();
          } else {
            // still near the end: the observer is asked again
            seen.unobserve(mark);
            seen.observe(mark);
          }
        });
      },
      { root, rootMargin: '0px 0px 2000px 0px' },
    );
    seen.observe(mark);
  }

  scrollToHeading(tab: Tab, heading: string): void {
    const drawn = tab.drawn;
    if (!drawn) return;
    // the parts not drawn yet are drawn until the heading is among them
    // (the last part's drawing answers that none is left)
    let h = findHeading(drawn.element, heading);
    for (let more = true; !h && more; ) {
      more = drawn.more();
      h = findHeading(drawn.element, heading);
    }
    h?.scrollIntoView({ block: 'start' });
  }

  // ---- the right panel ----

  private drawRight(): void {
    const app = this.app;
    const tab = app.activeTab;
    if (this.right.classList.contains('shut') || !tab) {
      this.right.replaceChildren();
      return;
    }
    const label = (text: string) => el('div', { class: 'section-label', text });
    const out: HTMLElement[] = [label('Outline')];
    const heads = outline(tab.note.text);
    if (!heads.length) out.push(el('div', { class: 'side-empty', text: 'No headings.' }));
    heads.slice(0, SIDE_ROWS).forEach((h, k) => {
      const row = el('div', { class: 'side-row outline-row', 'data-kind': 'heading', 'data-heading': h.text, id: `out-${k}`, text: h.text, title: h.text });
      row.style.paddingLeft = `${(h.level - 1) * 10}px`;
      out.push(row);
    });
    const more = (n: number) => (n > SIDE_ROWS ? [el('div', { class: 'side-empty', text: `and ${n - SIDE_ROWS} more` })] : []);
    out.push(...more(heads.length));
    const back = app.backlinksOf(tab.path);
    out.push(label(back ? `Backlinks · ${back.length}` : 'Backlinks · …'));
    (back ?? []).slice(0, SIDE_ROWS).forEach((b, k) =>
      out.push(
        el('div', { class: 'side-row backlink', 'data-kind': 'note', 'data-path': b.path, id: `bl-${k}` }, [
          el('span', { class: 'from', text: noteName(b.path) }),
          el('span', { class: 'line', text: b.text }),
        ]),
      ),
    );
    out.push(...more(back?.length ?? 0));
    const rec = app.index.facts(tab.path);
    const links = rec?.links ?? [];
    out.push(label(`Outgoing · ${links.length}`));
    links.slice(0, SIDE_ROWS).forEach((l, k) => {
      const to = l.target.trim() ? app.resolve(l.target, tab.path) : tab.path;
      const text = linkText(l);
      out.push(
        el('div', { class: 'side-row outgoing' + (to ? '' : ' muted'), 'data-kind': 'link', 'data-index': String(k), id: `ol-${k}`, text: to ? text : `${text} (new)`, title: to ?? l.target }),
      );
    });
    out.push(...more(links.length));
    if (rec?.tags.length) {
      out.push(label('Tags'));
      out.push(el('div', { class: 'chips' }, rec.tags.map((t, k) => el('span', { class: 'chip', 'data-kind': 'tag', 'data-tag': t, id: `tg-${k}`, text: '#' + t }))));
    }
    this.right.replaceChildren(...out);
  }

  private onRightClick(e: MouseEvent): void {
    const row = (e.target as HTMLElement).closest<HTMLElement>('[data-kind]');
    const tab = this.app.activeTab;
    if (!row || !tab) return;
    const newTab = e.ctrlKey || e.metaKey;
    const kind = row.dataset.kind;
    if (this.phone) {
      this.rightOpen = false;
      this.layout();
    }
    if (kind === 'heading') this.app.scrollTo(row.dataset.heading!);
    else if (kind === 'note') void this.app.openNote(row.dataset.path!, newTab);
    else if (kind === 'tag') this.app.runSearch(`tag:${row.dataset.tag}`);
    else if (kind === 'link') {
      const l = this.app.index.notes.get(tab.path)?.links[Number(row.dataset.index)];
      if (l) void this.app.follow(tab.path, l, newTab);
    }
  }

  // ---- notice ----

  private drawNotice(): void {
    this.noticeEl.textContent = this.app.notice;
    this.noticeEl.classList.toggle('hidden', !this.app.notice);
  }
}
