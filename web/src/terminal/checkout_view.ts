// The checkout changes view: what changed in the git checkout of the pane in
// front, staged and unstaged, with notes left on lines for the agent.

import './changes.css';
import { narrowed, read, version } from '../common/api';
import { button, el } from '../common/dom';
import {
  branchLine,
  fileLetter,
  HIDDEN_TEXT,
  keepShown,
  noteKey,
  notesText,
  readFailure,
  type DiffFile,
  type DiffLine,
  type GitDiff,
  type GitStatus,
  type Note,
  type Shown,
  type Side,
} from '../lib/changes';

export interface CheckoutHost {
  session: string;
  machine(): string;
  // the active pane of the window in front, else its first
  pane(): Promise<{ id: string; window?: number } | null>;
  flash(text: string): void;
  // puts the notes in the compose draft of the pane's window
  sendNotes(window: number | undefined, text: string): Promise<void>;
}

export class CheckoutView {
  readonly element = el('div', { class: 'changes-backdrop hidden' });
  private readonly card = el('div', { class: 'changes-card checkout-view', role: 'dialog', 'aria-label': 'Changes' });
  private readonly headMeta = el('span', { class: 'meta changes-where' });
  private readonly branchEl = el('span', { class: 'changes-branch' });
  private readonly notesButton: HTMLButtonElement;
  private readonly body = el('div', { class: 'changes-body' });
  private pane: { id: string; window?: number } | null = null;
  private seq = 0;
  private status: GitStatus | null = null;
  private diffs: Record<Side, DiffFile[]> = { staged: [], unstaged: [] };
  private truncated = false;
  private shown: Shown | null = null;
  private notes = new Map<string, Map<string, Note>>(); // per pane, for the page's life
  private editing: HTMLElement | null = null;

  constructor(private readonly host: CheckoutHost) {
    this.notesButton = button('', () => void this.sendNotes(), {
      class: 'changes-notes hidden',
      title: "Puts the notes in this pane's Compose draft, one line each. Nothing is sent until you send the draft.",
    });
    this.card.append(
      el('div', { class: 'changes-head' }, [
        el('h2', { text: `Changes · ${host.session}` }),
        this.headMeta,
        this.branchEl,
        el('span', { class: 'spacer' }),
        this.notesButton,
        button('Refresh', () => void this.read()),
        button('×', () => this.close(), { class: 'changes-close', title: 'close' }),
      ]),
      this.body,
    );
    this.element.append(this.card);
    this.element.addEventListener('click', (e) => {
      if (e.target === this.element) this.close();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !this.isOpen) return;
      e.preventDefault();
      if (this.editing) {
        this.editing.remove();
        this.editing = null;
      } else this.close();
    });
  }

  get isOpen(): boolean {
    return !this.element.classList.contains('hidden');
  }

  async open(): Promise<void> {
    const p = await this.host.pane();
    if (!p) {
      this.host.flash('no pane in this window');
      return;
    }
    this.pane = p;
    this.headMeta.textContent = `${this.host.machine()} · ${p.id}`;
    this.branchEl.textContent = '';
    this.body.replaceChildren(el('p', { class: 'note', text: '…' }));
    this.element.classList.remove('hidden');
    this.drawNotesButton();
    await this.read();
  }

  close(): void {
    this.element.classList.add('hidden');
    this.editing = null;
    this.seq++; // a reading under way is not drawn
  }

  private paneNotes(): Map<string, Note> {
    const id = this.pane?.id ?? '';
    let m = this.notes.get(id);
    if (!m) this.notes.set(id, (m = new Map()));
    return m;
  }

  private async read(): Promise<void> {
    const pane = this.pane;
    if (!pane) return;
    const mine = ++this.seq;
    const v = await version();
    if (mine !== this.seq) return;
    if (!v || typeof v.git !== 'number' || v.git < 1) return this.fail('This qv does not read checkouts: qv upgrade on that machine.');
    // The status first: a folder that is no checkout is told once, not by
    // every request (each refused one is an error in the browser's console).
    const s = await read('/api/git/status', { query: { pane: pane.id } }).then(narrowed<GitStatus>());
    if (mine !== this.seq) return; // a later reading was started
    if (!s.ok || !s.data) return this.fail(readFailure(s.status, s.data as never));
    const [u, st] = await Promise.all([
      read('/api/git/diff', { query: { pane: pane.id } }).then(narrowed<GitDiff>()),
      read('/api/git/diff', { query: { pane: pane.id, staged: 1 } }).then(narrowed<GitDiff>()),
    ]);
    if (mine !== this.seq) return;
    for (const a of [u, st]) if (!a.ok || !a.data) return this.fail(readFailure(a.status, a.data as never));
    this.status = s.data;
    const files = (d: GitDiff | null) => (Array.isArray(d?.files) ? d!.files!.filter((f) => f && typeof f.path === 'string') : []);
    this.diffs = { staged: files(st.data), unstaged: files(u.data) };
    this.truncated = !!(s.data?.truncated || u.data?.truncated || st.data?.truncated);
    this.shown = keepShown(this.shown, this.diffs.staged, this.diffs.unstaged);
    this.draw();
  }

  private fail(text: string): void {
    this.branchEl.textContent = '';
    this.body.replaceChildren(el('p', { class: 'changes-error error', text }));
  }

  private drawNotesButton(): void {
    const n = this.paneNotes().size;
    this.notesButton.textContent = `Add notes to Compose (${n})`;
    this.notesButton.classList.toggle('hidden', n === 0);
  }

  private draw(): void {
    this.branchEl.textContent = this.status ? branchLine(this.status) : '';
    this.drawNotesButton();
    const { staged, unstaged } = this.diffs;
    if (!staged.length && !unstaged.length) {
      this.body.replaceChildren(el('p', { class: 'note changes-empty', text: 'No changes' }));
      return;
    }
    const conflicts = new Set((this.status?.files ?? []).filter((f) => f.conflict).map((f) => f.path));
    const notes = [...this.paneNotes().values()];
    const list = (title: string, side: Side, files: DiffFile[]) =>
      el('div', { class: 'changes-side' }, [
        el('h3', { text: title }),
        ...(files.length
          ? files.map((f) => {
              const slash = f.path.lastIndexOf('/');
              const count = notes.filter((n) => n.side === side && n.path === f.path).length;
              const b = button('', () => {
                this.shown = { side, path: f.path };
                this.draw();
              }, { class: 'changes-file' + (this.shown?.side === side && this.shown.path === f.path ? ' chosen' : ''), title: f.path });
              b.append(
                el('span', { class: 'letter', text: fileLetter(f, conflicts.has(f.path)) }),
                el('span', { class: 'name', text: f.path.slice(slash + 1) }),
                el('span', { class: 'folder meta', text: slash > 0 ? f.path.slice(0, slash) : '' }),
                count ? el('span', { class: 'note-count', text: `✎${count}` }) : '',
                el('span', { class: 'counts', text: `+${f.additions ?? 0} −${f.deletions ?? 0}` }),
              );
              return b;
            })
          : [el('p', { class: 'note', text: 'Nothing' })]),
      ]);
    const lists = el('div', { class: 'changes-files' }, [
      staged.length ? list('STAGED', 'staged', staged) : '',
      list('UNSTAGED', 'unstaged', unstaged),
      this.truncated ? el('p', { class: 'note', text: 'More changes than qv lists' }) : '',
    ]);
    this.body.replaceChildren(lists, this.fileView());
  }

  private fileView(): HTMLElement {
    const s = this.shown;
    const f = s ? this.diffs[s.side].find((x) => x.path === s.path) : undefined;
    if (!s || !f) return el('div', { class: 'changes-diff' });
    const rows: (HTMLElement | string)[] = [
      el('div', { class: 'diff-file-head' }, [
        el('strong', { text: f.path }),
        f.from ? el('span', { class: 'meta', text: `from ${f.from}` }) : '',
        el('span', { class: 'meta', text: `${f.status || 'modified'} · +${f.additions ?? 0} −${f.deletions ?? 0}` }),
      ]),
    ];
    const notes = this.paneNotes();
    if (f.hidden) rows.push(el('p', { class: 'note', text: HIDDEN_TEXT[f.hidden] ?? f.hidden }));
    else if (!f.hunks?.length) rows.push(el('p', { class: 'note', text: 'No lines to show' }));
    else {
      for (const h of f.hunks) {
        rows.push(el('div', { class: 'diff-line hunk', text: h.header ?? '' }));
        for (const l of h.lines ?? []) {
          const row = this.lineRow(s.side, f.path, l);
          rows.push(row);
          const n = notes.get(noteKey({ side: s.side, path: f.path, old: l.old, new: l.new }));
          if (n) rows.push(this.noteRow(n));
        }
      }
      if (f.truncated) rows.push(el('p', { class: 'note', text: 'Diff cut at 3000 lines' }));
      if (!notes.size) rows.push(el('p', { class: 'note', text: 'Click a line to leave a note for the agent.' }));
    }
    return el('div', { class: 'changes-diff' }, rows);
  }

  private lineRow(side: Side, path: string, l: DiffLine): HTMLElement {
    const kind = l.kind === 'add' ? 'add' : l.kind === 'del' ? 'del' : 'ctx';
    const row = el('div', { class: `diff-line ${kind}` }, [
      el('span', { class: 'num', text: l.old ? String(l.old) : '' }),
      el('span', { class: 'num', text: l.new ? String(l.new) : '' }),
      el('span', { class: 'sign', text: kind === 'add' ? '+' : kind === 'del' ? '−' : ' ' }),
      el('span', { class: 'text', text: l.text ?? '' }),
    ]);
    row.addEventListener('click', () => this.editNote(row, { side, path, old: l.old, new: l.new }));
    return row;
  }

  private noteRow(n: Note): HTMLElement {
    return el('div', { class: 'diff-note' }, [
      el('span', { text: n.text }),
      button('✕', () => {
        this.paneNotes().delete(noteKey(n));
        this.draw();
      }, { class: 'note-remove', title: 'Remove the note' }),
    ]);
  }

  private editNote(row: HTMLElement, at: Omit<Note, 'text'>): void {
    this.editing?.remove();
    const k = noteKey(at);
    const input = el('input', { type: 'text', class: 'note-field', placeholder: 'Note for the agent · Enter keeps it, empty removes it' });
    input.value = this.paneNotes().get(k)?.text ?? '';
    const keep = () => {
      const t = input.value.trim();
      if (t) this.paneNotes().set(k, { ...at, text: t });
      else this.paneNotes().delete(k);
      this.editing = null;
      this.draw();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        keep();
      }
    });
    const editor = el('div', { class: 'note-editor' }, [
      input,
      button('Keep', keep),
      button('Cancel', () => {
        editor.remove();
        this.editing = null;
      }),
    ]);
    row.after(editor);
    this.editing = editor;
    input.focus();
  }

  private async sendNotes(): Promise<void> {
    const m = this.paneNotes();
    if (!m.size) return;
    const text = notesText([...m.values()]);
    m.clear();
    const window = this.pane?.window;
    this.close();
    await this.host.sendNotes(window, text);
  }
}
