// The vault page's state and what it does: the scope's index kept in step by
// the snapshot and the change stream, the open notes in tabs with their
// histories, saves through the file API on the version read, the conflict a
// change elsewhere makes under unsaved edits, renames that rewrite links,
// deletes to the trash, new notes, and links followed. views.ts draws it.

import { isImageTarget, splitFrontMatter } from '../markdown/dialect';
import { renderDocument, type DocContext, type LinkTarget } from '../markdown/render';
import { VaultIndex, type Entry } from '../lib/vaultindex';
import { backlinks, linksToNote, rewriteLinks, wikiTarget, type Backlink } from '../lib/vaultlinks';
import { flushNotes, NoteState, SaveTimer, type Outcome } from '../lib/vaultnote';
import { ancestors, folderOf, isNote, missingNoteName, NAME_RULE, noteName, validNoteName } from '../lib/vaultpaths';
import { SEARCH_ROWS, searchNotes, type SearchHit } from '../lib/vaultsearch';
import { headingKey, headingSection } from '../lib/vaulttext';
import { newClientId, VaultClient, type Change, type Description } from './client';

export interface Tab {
  path: string;
  note: NoteState;
  editing: boolean;
  back: string[];
  forward: string[];
  timer: SaveTimer;
  scroll: number;
  // the reading view drawn for this text, kept while the text stays
  drawn: { text: string; element: HTMLElement; more: () => boolean } | null;
  editor: HTMLTextAreaElement | null;
}

export type Panel = 'files' | 'search' | 'tags';
export type Region = 'left' | 'tabs' | 'note' | 'right' | 'notice' | 'all';

// What the views give the app to draw with.
export interface Drawer {
  draw(regions: Set<Region>): void;
  scrollToHeading(tab: Tab, heading: string): void;
}

const READ_CONCURRENCY = 4;

// Runs work when the browser has nothing better to do.
export function idle(run: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 1000 });
  else setTimeout(run, 16);
}
const TOKEN_RENEW_MS = 30 * 60 * 1000;

export class VaultApp {
  readonly client: VaultClient;
  readonly index = new VaultIndex();
  desc: Description | null = null;
  state: 'loading' | 'ready' | 'failed' = 'loading';
  failure = '';
  tabs: Tab[] = [];
  active = 0;
  panel: Panel = 'files';
  readonly openFolders = new Set<string>();
  query = '';
  hits: SearchHit[] = [];
  // every note the search found (more than the hits show)
  hitNotes = 0;
  // Search, the tags and the backlinks are the share's, asked when shown,
  // so that no text is read but those opened; a share without those routes
  // (another origin's stand-in) has the page read every text and work them
  // out itself, as it did before.
  private local = false;
  private searchSeq = 0;
  private tagList: [string, number][] | null = null;
  private tagsAsked = false;
  // raised by every change the page hears of or makes: the share's answers
  // of before it are asked again
  private shareRev = 0;
  private shareBacklinks: { path: string; rev: number; list: Backlink[] } | null = null;
  private backlinksAsked = '';
  notice = '';
  titleEdit: string | null = null; // the path whose title is being edited
  // the versions of the notes the snapshot hashed, for opening them without
  // reading them again
  private readonly versions = new Map<string, string>();
  // notes whose text the page waits for, read a few at a time
  private readonly unread = new Set<string>();
  private reading = 0;
  private stream: { close(): void } | null = null;
  private hellos = 0;
  private drawer: Drawer | null = null;
  private pending = new Set<Region>();
  private frame = 0;
  private backlinkCache: { path: string; revision: number; list: Backlink[] } | null = null;
  private backlinkWork = false;
  rawEntries: Entry[] = [];

  constructor(
    readonly scope: string,
    private readonly startNote: string,
    private readonly askedNote = '',
  ) {
    this.client = new VaultClient(scope, newClientId());
  }

  attach(drawer: Drawer): void {
    this.drawer = drawer;
  }

  // ---- drawing ----

  redraw(...regions: Region[]): void {
    for (const r of regions) this.pending.add(r);
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      const regions = this.pending;
      this.pending = new Set();
      this.drawer?.draw(regions);
    });
  }

  // Draws at once (a first paint, a test of timing).
  drawNow(...regions: Region[]): void {
    for (const r of regions) this.pending.add(r);
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    const all = this.pending;
    this.pending = new Set();
    this.drawer?.draw(all);
  }

  // What the texts read in the background change (tags, links, backlinks),
  // drawn at most every 400 ms while they come.
  private soonTimer: ReturnType<typeof setTimeout> | null = null;
  soon(): void {
    if (this.soonTimer) return;
    this.soonTimer = setTimeout(() => {
      this.soonTimer = null;
      this.redraw('right', ...(this.panel === 'tags' ? (['left'] as const) : []));
    }, 400);
  }

  say(text: string): void {
    this.notice = text;
    this.redraw('notice');
  }

  get activeTab(): Tab | null {
    return this.tabs[this.active] ?? null;
  }

  // ---- loading ----

  async start(): Promise<void> {
    // the description first (the scope's name, its read token, the setting)
    const d = await this.client.describe();
    if (!d.ok) return this.fail(d.reason === 'not-migrated' ? 'The documents are not in a vault yet (qv doc migrate).' : d.error);
    this.desc = d.data;
    // the tree first: the texts follow in a few answers once it is drawn
    const snap = await this.client.snapshot(false);
    if (!snap.ok) return this.fail(snap.error);
    performance.mark('qv-vault-snapshot');
    this.load(snap.data.entries ?? []);
    this.state = 'ready';
    // the share names documents it keeps; any other note of ?note= is found
    // here, as a link to it would be
    const asked = this.startNote || this.resolve(this.askedNote, '') || '';
    if (asked) await this.openNote(asked);
    this.drawNow('all');
    performance.mark('qv-vault-tree');
    // (after the next frame is painted, before any idle work)
    requestAnimationFrame(() => {
      const c = new MessageChannel();
      c.port1.onmessage = () => performance.mark('qv-vault-tree-painted');
      c.port2.postMessage(0);
    });
    this.listen();
    this.warmUp();
    this.settled();
    setInterval(() => void this.renewToken(), TOKEN_RENEW_MS);
  }

  // The snapshot's texts worked out a few milliseconds at a time, so that
  // the page stays quick while tags and links come in.
  private digesting = false;
  private digestSoon(): void {
    if (this.digesting) return;
    this.digesting = true;
    const step = () => {
      if (this.index.digest(12)) {
        this.digesting = false;
        this.redraw('right', ...(this.panel === 'tags' ? (['left'] as const) : []));
        this.settled();
      } else setTimeout(step, 0);
    };
    setTimeout(step, 0);
  }

  // While the page idles after its first paint: the table of names that
  // links are resolved by, and the Markdown reader run once on a little
  // text, so that the first note opened does not wait for either.
  private warmUp(): void {
    const sample = [
      '# Heading',
      '',
      'Words with **bold**, *italic*, `code`, ==marked==, a [[Link|shown]], a [site](https://example.invalid) and #tag/nested.'.repeat(4),
      '',
      '- one\n- two with [[Other#Part]]\n  - nested\n1. first\n2. second',
      '',
      '> [!note] A callout\n> its body',
      '',
      '| a | b |\n|---|---|\n| 1 | 2 |',
      '',
      '```\ncode\n```',
    ].join('\n');
    idle(() => this.index.byName(''));
    // the reader runs a few times, so that the browser compiles it
    for (let i = 0; i < 4; i++) idle(() => renderDocument(sample, this.context('', 1, () => false)));
  }

  private fail(why: string): void {
    this.state = 'failed';
    this.failure = why;
    this.drawNow('all');
  }

  private load(entries: Entry[]): void {
    this.rawEntries = entries;
    this.index.load(entries, this.desc?.settings?.showBriefs === true);
    this.versions.clear();
    for (const e of entries) if (e.sha256 && isNote(e.path)) this.versions.set(e.path, e.sha256);
    this.unread.clear();
    this.changed();
  }

  // What the share answered before a change is asked again when shown.
  private changed(): void {
    this.shareRev++;
    this.tagList = null;
    if (this.panel === 'tags') this.redraw('left');
  }

  // The share has no search of its own: every text is read and worked out
  // here.
  private goLocalAgain(): void {
    for (const p of this.index.unread()) this.unread.add(p);
    void this.readTexts();
  }

  private goLocal(): void {
    if (this.local) return;
    this.local = true;
    for (const p of this.index.unread()) this.unread.add(p);
    void this.readTexts();
    this.redraw('left', 'right');
  }

  // Every note's text in the snapshot's pages, each asked after the last
  // entry the one before carried (a page ends before the first text that
  // would pass the share's budget, so none is passed over); what none of
  // them carries (a note over the share's limit for one text) is read on
  // its own.
  private bulk = false;
  private async readTexts(): Promise<void> {
    this.bulk = true;
    let after = '';
    for (;;) {
      const snap = await this.client.snapshot(true, after);
      if (!snap.ok) break;
      const entries = snap.data.entries ?? [];
      // (an answer with no entries is the end)
      if (!entries.length) break;
      for (const e of entries) {
        if (typeof e.text !== 'string') continue;
        const n = this.index.notes.get(e.path);
        if (!n || n.read || !this.unread.has(e.path)) continue;
        this.unread.delete(e.path);
        this.index.setText(e.path, e.text, true);
        if (e.sha256) this.versions.set(e.path, e.sha256);
      }
      const last = entries[entries.length - 1].path;
      if (last === after) break;
      after = last;
    }
    this.bulk = false;
    this.digestSoon();
    this.readRest();
    this.settled();
  }

  // The notes the snapshot did not carry the text of, a few at a time: their
  // tags, links and words join the index as they come.
  private readRest(): void {
    if (this.bulk) return;
    for (const path of this.unread) {
      if (this.reading >= READ_CONCURRENCY) break;
      this.unread.delete(path);
      const n = this.index.notes.get(path);
      if (!n || n.read) continue;
      this.reading++;
      void this.client.read(path).then((r) => {
        this.reading--;
        if (r.kind === 'text' && this.index.hasNote(path)) {
          this.index.setText(path, r.text);
          this.versions.set(path, r.version);
          this.soon();
        }
        this.readRest();
        this.settled();
      });
    }
  }

  // Everything of the first load is read and worked out (a mark the
  // benchmark waits for).
  private settled(): void {
    if (this.index.digested && !this.bulk && !this.reading && !this.unread.size && !this.backlinksAsked && !this.tagsAsked && !performance.getEntriesByName('qv-vault-settled').length) performance.mark('qv-vault-settled');
  }

  // Every note's text is here (a rename must see every link to its note).
  async allRead(): Promise<void> {
    for (const p of this.index.unread()) this.unread.add(p);
    this.readRest();
    while (this.bulk || this.reading || this.unread.size) await new Promise((r) => setTimeout(r, 30));
  }

  private async renewToken(): Promise<void> {
    const old = this.client.token;
    const d = await this.client.describe();
    if (!d.ok || !old || old === this.client.token) return;
    // pictures not loaded yet (lazily, further down) ask with the new token
    for (const img of Array.from(document.querySelectorAll<HTMLImageElement>('img[src*="/api/docs/vault/file/"]'))) {
      const u = new URL(img.src, location.href);
      if (u.origin !== location.origin || !u.searchParams.has('t')) continue;
      u.searchParams.set('t', this.client.token);
      img.src = u.pathname + u.search;
    }
  }

  // ---- the change stream ----

  private listen(): void {
    this.stream = this.client.stream({
      hello: () => {
        // after a reconnection: what changed while nobody listened
        if (this.hellos++ > 0) void this.resync();
      },
      changes: (list) => this.onChanges(list),
    });
  }

  onChanges(list: Change[]): void {
    let seen = false;
    for (const c of list) {
      const path = c.entry.path;
      const ours = c.client === this.client.clientId;
      if (c.kind === 'delete') {
        seen = this.index.remove(path) || seen;
        this.versions.delete(path);
      } else {
        if (!this.index.upsert(c.entry)) continue;
        seen = true;
        if (!c.entry.folder && isNote(path) && !ours) {
          this.versions.delete(path);
          if (this.local) this.unread.add(path);
          const n = this.index.notes.get(path);
          if (n) n.read = false;
        }
      }
      if (!ours) for (const tab of this.tabs.filter((t) => t.path === path)) void this.refreshTab(tab);
    }
    this.readRest();
    if (seen) {
      this.changed();
      if (this.panel === 'search' && this.query.trim()) this.runSearch(this.query);
      this.redraw('left', 'right');
    }
  }

  private async resync(): Promise<void> {
    const snap = await this.client.snapshot(false);
    if (!snap.ok) return;
    const now = new Map((snap.data.entries ?? []).map((e) => [e.path, e]));
    for (const p of [...this.index.notePaths(), ...this.index.others, ...this.index.folders]) if (!now.has(p)) this.index.remove(p);
    for (const e of now.values()) {
      const had = this.index.notes.get(e.path);
      if (had && had.mtime === e.mtime && had.size === e.size) continue;
      if (!this.index.upsert(e) || e.folder || !isNote(e.path)) continue;
      this.index.notes.get(e.path)!.read = false;
      if (this.local) this.unread.add(e.path);
    }
    this.changed();
    for (const tab of this.tabs) void this.refreshTab(tab);
    this.readRest();
    this.redraw('left', 'right');
  }

  // A note changed or went elsewhere: the tab shows it or holds a conflict.
  async refreshTab(tab: Tab): Promise<void> {
    const what = await tab.note.refresh(this.client);
    if (what === 'reloaded') {
      this.index.setText(tab.path, tab.note.text);
      this.versions.set(tab.path, tab.note.version);
      if (tab.editor) tab.editor.value = tab.note.text;
    }
    if (what !== 'same' && what !== 'failed') this.redraw('tabs', 'note', 'right');
  }

  // ---- tabs ----

  private newTab(path: string, text: string, version: string): Tab {
    const tab: Tab = {
      path,
      note: new NoteState(path, text, version),
      editing: false,
      back: [],
      forward: [],
      scroll: 0,
      drawn: null,
      editor: null,
      timer: null as unknown as SaveTimer,
    };
    tab.timer = new SaveTimer(() => void this.save(tab));
    return tab;
  }

  private async readNote(path: string): Promise<{ text: string; version: string } | string> {
    const cached = this.index.text(path);
    const known = cached !== undefined ? this.versions.get(path) : undefined;
    const r = await this.client.read(path, known);
    if (r.kind === 'same' && cached !== undefined && known) return { text: cached, version: known };
    if (r.kind === 'text') {
      // its tags and links are worked out after it shows
      if (this.index.hasNote(path)) {
        this.index.setText(path, r.text, true);
        this.digestSoon();
      }
      this.versions.set(path, r.version);
      return { text: r.text, version: r.version };
    }
    if (r.kind === 'gone') return `reading ${path}: no such file`;
    if (r.kind === 'failed') return `reading ${path}: ${r.why}`;
    return `reading ${path}: no answer`;
  }

  // Shows a note: its tab when one is open, else in the active tab's place
  // (keeping the way back), or in a new tab when asked, when there is none,
  // or when the active one holds unsaved edits.
  async openNote(path: string, newTab = false, heading = ''): Promise<void> {
    const open = this.tabs.findIndex((t) => t.path === path);
    if (open >= 0) {
      this.active = open;
      this.revealInTree(path);
      this.redraw('all');
      if (heading) this.scrollTo(heading);
      return;
    }
    const got = await this.readNote(path);
    if (typeof got === 'string') return this.say(got);
    const tab = this.newTab(path, got.text, got.version);
    const cur = this.activeTab;
    if (newTab || !cur || cur.note.dirty) {
      this.tabs.push(tab);
      this.active = this.tabs.length - 1;
    } else {
      cur.timer.cancel();
      tab.back = [...cur.back, cur.path];
      this.tabs[this.active] = tab;
    }
    this.revealInTree(path);
    this.redraw('all');
    if (heading) this.scrollTo(heading);
  }

  revealInTree(path: string): void {
    for (const a of ancestors(path)) this.openFolders.add(a);
  }

  activate(i: number): void {
    if (i < 0 || i >= this.tabs.length) return;
    this.active = i;
    this.redraw('all');
  }

  async closeTab(i: number): Promise<void> {
    const tab = this.tabs[i];
    if (!tab) return;
    tab.timer.cancel();
    if (tab.note.dirty && !tab.note.conflict) await this.save(tab);
    const at = this.tabs.indexOf(tab);
    if (at < 0) return;
    this.tabs.splice(at, 1);
    if (this.active >= this.tabs.length) this.active = Math.max(0, this.tabs.length - 1);
    else if (at < this.active) this.active--;
    this.redraw('all');
  }

  async history(back: boolean): Promise<void> {
    const tab = this.activeTab;
    if (!tab) return;
    const list = back ? tab.back : tab.forward;
    const path = list.pop();
    if (path === undefined) return;
    // a move in the history never drops edits: they are saved first
    if (tab.note.dirty && !tab.note.conflict) {
      tab.timer.cancel();
      await this.save(tab);
    }
    if (tab.note.dirty) {
      list.push(path);
      return this.say(`${tab.path} has edits that are not saved`);
    }
    const got = await this.readNote(path);
    if (typeof got === 'string') return this.redraw('tabs');
    const moved = this.newTab(path, got.text, got.version);
    moved.editing = tab.editing;
    moved.back = back ? tab.back : [...tab.back, tab.path];
    moved.forward = back ? [...tab.forward, tab.path] : tab.forward;
    this.tabs[this.tabs.indexOf(tab)] = moved;
    this.redraw('all');
  }

  toggleMode(): void {
    const tab = this.activeTab;
    if (!tab) return;
    tab.editing = !tab.editing;
    this.redraw('note', 'tabs');
  }

  scrollTo(heading: string): void {
    const tab = this.activeTab;
    if (!tab) return;
    tab.editing = false;
    this.drawNow('note');
    this.drawer?.scrollToHeading(tab, heading);
  }

  // ---- editing and saving ----

  edited(tab: Tab, text: string): void {
    const wasDirty = tab.note.dirty;
    if (!tab.note.edit(text)) return;
    tab.drawn = null;
    tab.timer.touch();
    if (!wasDirty) this.redraw('tabs');
  }

  async save(tab: Tab): Promise<Outcome> {
    const had = tab.note.conflict;
    const r = await tab.note.save(this.client);
    this.afterSave(tab);
    if (!r.ok && !tab.note.conflict) this.say(`Could not save ${tab.path}: ${tab.note.error}`);
    if (tab.note.conflict !== had || r.ok) this.redraw('tabs', 'note');
    return r;
  }

  private afterSave(tab: Tab): void {
    if (tab.note.dirty || tab.note.conflict) return;
    if (this.index.text(tab.path) !== tab.note.text) this.changed();
    this.index.setText(tab.path, tab.note.text);
    this.versions.set(tab.path, tab.note.version);
    if (tab.editor && tab.editor.value !== tab.note.text && document.activeElement !== tab.editor) tab.editor.value = tab.note.text;
    this.redraw('right');
  }

  async saveNow(): Promise<void> {
    const tab = this.activeTab;
    if (!tab) return;
    tab.timer.cancel();
    await this.save(tab);
  }

  async keepMine(): Promise<void> {
    const tab = this.activeTab;
    if (!tab) return;
    tab.timer.cancel();
    const r = await tab.note.keepMine(this.client);
    if (!r.ok) this.say(r.why);
    else this.afterSave(tab);
    this.redraw('tabs', 'note');
  }

  async useDisk(): Promise<void> {
    const tab = this.activeTab;
    if (!tab) return;
    tab.timer.cancel();
    const r = await tab.note.useDisk(this.client);
    if (!r.ok) this.say(r.why);
    else {
      tab.drawn = null;
      if (tab.editor) tab.editor.value = tab.note.text;
      this.afterSave(tab);
    }
    this.redraw('tabs', 'note');
  }

  // Everything open saved, answered within 3 s: the desktop and the
  // terminal page ask before they close or hide the page.
  flush(): Promise<Outcome> {
    for (const t of this.tabs) t.timer.cancel();
    const p = flushNotes(
      this.tabs.filter((t) => t.note.dirty || t.note.conflict).map((t) => t.note),
      this.client,
    );
    void p.then(() => {
      for (const t of this.tabs) this.afterSave(t);
      this.redraw('tabs', 'note');
    });
    return p;
  }

  // Leaving the page: edits not yet written go out with the page's last
  // requests (the browser keeps them going after the page is gone).
  leaving(): void {
    this.stream?.close();
    this.stream = null;
    for (const t of this.tabs) {
      if (!t.note.dirty || t.note.conflict) continue;
      t.timer.cancel();
      void this.client.write(t.path, t.note.text, t.note.version, true);
    }
  }

  // ---- note commands ----

  // A free path for a new note named `name` in `folder`: "name.md", then
  // "name 1.md", "name 2.md" … among what the page knows.
  private freePath(folder: string, name: string): string {
    const taken = (p: string) => this.index.hasNote(p) || this.index.hasOther(p) || this.index.folders.includes(p);
    const at = (n: string) => (folder ? `${folder}/${n}.md` : `${n}.md`);
    let p = at(name);
    for (let i = 1; taken(p); i++) p = at(`${name} ${i}`);
    return p;
  }

  async createNote(folder: string, name: string): Promise<string | null> {
    const n = name.trim() || 'Untitled';
    if (!validNoteName(n)) {
      this.say(`“${n}” cannot be a note's name: ${NAME_RULE}.`);
      return null;
    }
    const path = this.freePath(folder, n);
    const made = await this.client.create(path);
    if (!made.ok) {
      this.say(made.why);
      return null;
    }
    this.index.upsert({ path, folder: false, mtime: Date.now(), size: 0 });
    await this.openNote(path, true);
    const tab = this.tabs.find((t) => t.path === path);
    if (tab) tab.editing = true;
    this.redraw('all');
    return path;
  }

  // "+": a note in the active note's folder, opened for writing, its title
  // ready to be typed.
  async newNote(): Promise<void> {
    const cur = this.activeTab;
    const path = await this.createNote(cur ? folderOf(cur.path) : '', '');
    if (path) this.beginTitleEdit();
  }

  beginTitleEdit(): void {
    const tab = this.activeTab;
    if (!tab) return;
    this.titleEdit = tab.path;
    this.redraw('note');
  }

  cancelTitleEdit(): void {
    this.titleEdit = null;
    this.redraw('note');
  }

  // The title typed: the note moves within its folder and every link to it
  // in the other notes follows.
  async commitTitle(path: string, typed: string): Promise<void> {
    if (this.titleEdit !== path) return;
    this.titleEdit = null;
    const name = typed.trim();
    if (!name || name === noteName(path)) return this.redraw('note');
    if (!validNoteName(name)) return this.say(`“${name}” cannot be a note's name: ${NAME_RULE}.`);
    const tab = this.tabs.find((t) => t.path === path);
    if (tab?.note.dirty && !tab.note.conflict) {
      tab.timer.cancel();
      await this.save(tab);
    }
    const folder = folderOf(path);
    const to = folder ? `${folder}/${name}.md` : `${name}.md`;
    await this.rename(path, to);
  }

  async rename(from: string, to: string): Promise<void> {
    if (to === from) return;
    this.say('Reading the notes for links to it…');
    await this.allRead();
    this.index.digest();
    // the links to rewrite, found before anything moves
    const linking = this.index.noteList()
      .map((n) => ({ path: n.path, links: linksToNote(this.index, n.path, n.links, from, (t, f) => this.index.resolve(t, f)) }))
      .filter((n) => n.links.length);
    const r = await this.client.rename(from, to);
    if (!r.ok) return this.say(r.status === 409 ? `“${to}” is taken` : r.error);
    const rec = this.index.notes.get(from);
    const text = this.index.text(from);
    this.index.remove(from);
    this.index.upsert({ path: to, folder: false, mtime: rec?.mtime ?? Date.now(), size: rec?.size ?? 0 });
    if (text !== undefined) this.index.setText(to, text);
    const v = this.versions.get(from);
    this.versions.delete(from);
    if (v) this.versions.set(to, v);
    for (const t of this.tabs) {
      if (t.path === from) {
        t.path = to;
        t.note.path = to;
      }
      t.back = t.back.map((p) => (p === from ? to : p));
      t.forward = t.forward.map((p) => (p === from ? to : p));
    }
    this.revealInTree(to);
    const wiki = wikiTarget(to, this.index.notePaths(), this.index.others);
    let updated = 0;
    for (const n of linking) {
      const at = n.path === from ? to : n.path;
      const got = await this.client.read(at);
      if (got.kind !== 'text') continue;
      const next = rewriteLinks(got.text, n.links, wiki, at, to);
      if (next === got.text) continue;
      const w = await this.client.write(at, next, got.version);
      if (w.kind !== 'saved') {
        this.redraw('all');
        return this.say(`Could not update the links in ${at}: ${w.kind === 'stale' ? 'it changed on the machine meanwhile' : w.why}`);
      }
      updated++;
      this.index.setText(at, w.text ?? next);
      this.versions.set(at, w.version);
      for (const t of this.tabs.filter((t) => t.path === at && !t.note.dirty)) void this.refreshTab(t);
    }
    this.say(updated ? `Links updated in ${updated} note${updated === 1 ? '' : 's'}.` : '');
    this.redraw('all');
  }

  async deleteNote(path: string): Promise<void> {
    const r = await this.client.trash(path);
    if (!r.ok) this.say(r.error);
    else {
      this.index.remove(path);
      this.versions.delete(path);
    }
    for (let i = this.tabs.findIndex((t) => t.path === path); i >= 0; i = this.tabs.findIndex((t) => t.path === path)) {
      this.tabs[i].timer.cancel();
      this.tabs[i].note.dirty = false;
      await this.closeTab(i);
    }
    this.redraw('all');
  }

  // ---- links ----

  resolve(target: string, from: string): string | null {
    return this.index.resolve(target, from);
  }

  // A link clicked: its note (at its heading), a file of the vault in a new
  // tab through the read token, or a new note at the top of the scope.
  async follow(from: string, link: LinkTarget, newTab: boolean): Promise<void> {
    const q = link.target.trim() ? this.resolve(link.target, from) : this.index.hasNote(from) ? from : null;
    if (q === null) {
      // a missing note is made (at the top of the scope); a missing file of
      // another kind is not
      const name = missingNoteName(link.target);
      if (name === null) return this.say(`No note or file “${link.target}”.`);
      const made = await this.createNote('', name);
      if (made) this.redraw('all');
      return;
    }
    if (isNote(q)) return this.openNote(q, newTab, link.heading);
    window.open(this.client.address(q), '_blank', 'noopener,noreferrer');
  }

  // The lines that link to a note, or null while they are being worked out:
  // after the snapshot's texts are digested, while the browser idles (a
  // note opens without waiting for them).
  backlinksOf(path: string): Backlink[] | null {
    if (!this.local) return this.shareBacklinksOf(path);
    const c = this.backlinkCache;
    if (c && c.path === path && c.revision === this.index.revision) return c.list;
    if (!this.index.digested) this.digestSoon();
    else if (!this.backlinkWork) {
      this.backlinkWork = true;
      idle(() => {
        this.backlinkWork = false;
        if (!this.index.digested) return;
        const at = this.activeTab?.path;
        if (!at) return;
        const list = backlinks(this.index, this.index.noteList(), at, (p) => this.index.text(p), (t, f) => this.index.resolve(t, f));
        this.backlinkCache = { path: at, revision: this.index.revision, list };
        this.redraw('right');
      });
    }
    return null;
  }

  // The share's backlinks of a note, asked once a change; the last answer
  // for it shows meanwhile.
  private shareBacklinksOf(path: string): Backlink[] | null {
    const c = this.shareBacklinks;
    const rev = this.shareRev;
    if (c && c.path === path && c.rev === rev) return c.list;
    const key = `${rev}\n${path}`;
    if (this.backlinksAsked !== key) {
      this.backlinksAsked = key;
      void this.client.backlinks(path).then((a) => {
        if (this.backlinksAsked !== key) return;
        this.backlinksAsked = '';
        if (!a.ok) {
          if (a.status === 404) this.goLocal();
        } else {
          this.shareBacklinks = { path, rev, list: (a.data.backlinks ?? []).map((b) => ({ path: b.path, line: 0, text: b.text })) };
          this.redraw('right');
        }
        this.settled();
      });
    }
    return c && c.path === path ? c.list : null;
  }

  // Every tag with how many notes carry it, or null while the share is
  // asked.
  tagsOf(): [string, number][] | null {
    if (this.local) return this.index.tagIndex().map(([t, notes]) => [t, notes.length]);
    if (!this.tagList && !this.tagsAsked) {
      this.tagsAsked = true;
      const rev = this.shareRev;
      void this.client.tags().then((a) => {
        this.tagsAsked = false;
        if (!a.ok) {
          if (a.status === 404) this.goLocal();
        } else if (rev === this.shareRev) {
          this.tagList = (a.data.tags ?? []).map((t) => [t.tag, t.notes]);
        }
        this.redraw('left');
        this.settled();
      });
    }
    return this.tagList;
  }

  // What a note's reading view may do: follow links, search tags, show
  // pictures and files of the vault through the read token.
  context(from: string, depth: number, newTab: () => boolean): DocContext {
    const local = (href: string): LinkTarget | null => {
      if (/^[a-z][a-z0-9+.-]*:/i.test(href) || href.startsWith('//')) return null;
      const hash = href.indexOf('#');
      const dec = (s: string) => {
        try {
          return decodeURIComponent(s);
        } catch {
          return s;
        }
      };
      const target = dec(hash < 0 ? href : href.slice(0, hash));
      return { target, heading: hash < 0 ? '' : dec(href.slice(hash + 1)), alias: '' };
    };
    const fileOf = (target: string) => {
      const q = this.resolve(target, from);
      return q && !isNote(q) ? q : null;
    };
    return {
      depth,
      resolves: (t) => (t.trim() ? this.resolve(t, from) !== null : true),
      follow: (link) => void this.follow(from, link, newTab()),
      showTag: (tag) => this.runSearch(`tag:${tag}`),
      fillEmbed: (link, body, d) => void this.fillEmbed(from, link, body, d, newTab),
      local,
      picture: (src) => {
        const link = local(src);
        const q = link && link.target ? fileOf(link.target) : null;
        return q && isImageTarget(q) ? this.client.address(q) : null;
      },
      embedPicture: (link) => {
        const q = fileOf(link.target);
        return q && isImageTarget(q) ? this.client.address(q) : null;
      },
    };
  }

  // An embedded note (or its heading's section), one level deep; a file that
  // is no picture as a line that opens it.
  private async fillEmbed(from: string, link: LinkTarget, body: HTMLElement, depth: number, newTab: () => boolean): Promise<void> {
    const q = this.resolve(link.target, from);
    if (q === null) {
      body.textContent = `No note or file “${link.target}”.`;
      return;
    }
    if (!isNote(q)) {
      const a = document.createElement('a');
      a.className = 'doc-link';
      a.textContent = `↳ ${q}`;
      a.addEventListener('click', () => window.open(this.client.address(q), '_blank', 'noopener,noreferrer'));
      body.replaceChildren(a);
      return;
    }
    if (depth > 1 || q === from) {
      body.replaceChildren();
      return;
    }
    let text = this.index.text(q);
    if (text === undefined) {
      const got = await this.readNote(q);
      text = typeof got === 'string' ? '' : got.text;
    }
    let shown = splitFrontMatter(text).body;
    if (link.heading) {
      const section = headingSection(shown, link.heading);
      if (section === null) {
        body.textContent = `No heading “${link.heading}” in it.`;
        return;
      }
      shown = section;
    }
    body.replaceChildren(renderDocument(shown, this.context(q, depth, newTab)).element);
  }

  // ---- search ----

  runSearch(query: string, typed = false): void {
    const was = this.panel;
    this.panel = 'search';
    this.query = query;
    const q = query.trim();
    const seq = ++this.searchSeq;
    // what is typed shows in the frame its answer comes in
    const show = () => (typed ? this.drawNow('left') : this.redraw('left'));
    if (!q || (typed && Array.from(q).length < 2)) {
      this.hits = [];
      this.hitNotes = 0;
      return show();
    }
    if (this.local) return this.searchHere(query, show);
    if (was !== 'search') this.redraw('left');
    this.askSearch({ seq, query, show });
  }

  // The share works out one query after another, so a key's ask sent while
  // another is out would wait behind it: one is asked at a time, and what
  // is typed meanwhile waits for its answer, only the latest then asked.
  private searchAsking = false;
  private searchNext: { seq: number; query: string; show: () => void } | null = null;
  private askSearch(ask: { seq: number; query: string; show: () => void }): void {
    if (this.searchAsking) {
      this.searchNext = ask;
      return;
    }
    this.searchAsking = true;
    void this.client.search(ask.query).then((a) => {
      this.searchAsking = false;
      const next = this.searchNext;
      this.searchNext = null;
      if (ask.seq === this.searchSeq) {
        if (!a.ok) {
          if (a.status === 404) this.goLocal();
          return this.searchHere(ask.query, ask.show);
        }
        this.hits = a.data.hits ?? [];
        this.hitNotes = a.data.notes;
        ask.show();
      }
      if (next?.seq !== this.searchSeq) return;
      if (this.local) this.searchHere(next.query, next.show);
      else this.askSearch(next);
    });
  }

  // The search over the texts the page holds.
  private searchHere(query: string, show: () => void): void {
    if (/(^|\s)(#|tag:)/i.test(query.trim())) this.index.digest();
    this.hits = searchNotes(this.index.noteList(), query, (p) => this.index.lowerText(p), (p) => this.index.text(p), this.index.words, SEARCH_ROWS);
    this.hitNotes = new Set(this.hits.map((h) => h.path)).size;
    show();
  }

  // ---- settings ----

  async setShowBriefs(on: boolean): Promise<void> {
    const r = await this.client.saveSettings(on);
    if (!r.ok) return this.say(r.error);
    if (this.desc) this.desc.settings = { showBriefs: r.data.showBriefs === true };
    const snap = await this.client.snapshot(false);
    if (snap.ok) {
      this.load(snap.data.entries ?? []);
      if (this.local) this.goLocalAgain();
    }
    this.redraw('all');
  }
}

// The heading of a tab's reading view that a name names.
export function findHeading(root: HTMLElement, name: string): HTMLElement | null {
  const key = headingKey(name);
  for (const h of Array.from(root.querySelectorAll<HTMLElement>('h1, h2, h3, h4, h5, h6'))) {
    if (headingKey(h.textContent ?? '') === key) return h;
  }
  return null;
}
