// Compose: a card for a longer prompt (several lines, uploaded files, a
// document's or a text file's text) that is typed into the pane in front,
// with a draft kept per window in this browser.

import './changes.css';
import { errorOf, narrowed, read } from '../common/api';
import { button, el } from '../common/dom';
import {
  appendText,
  canSend,
  clip,
  CUT_TEXT,
  draftKey,
  DRAFT_SAVE_MS,
  fieldRows,
  insertText,
  outgoing,
  pastedName,
  pickDocs,
  sizeText,
  utf8Text,
  type DocContent,
  type DocEntries,
  type DocEntry,
  type SendMode,
} from '../lib/compose';
import { ENTER, ENTER_DELAY_MS, promptKeys } from '../lib/keystext';
import { failure, isVideo, refusal, type UploadOffer } from '../lib/uploadtext';

export interface ComposeHost {
  session: string;
  // the window in front: its index and name
  place(): { index: number; name: string } | null;
  // the page's input path into the pane
  send(keys: string): void;
  touch: boolean;
  apple: boolean;
  store: { get(key: string): string | null; set(key: string, value: string): void; remove(key: string): void };
  uploads(): Promise<UploadOffer | null>;
  docs(): Promise<boolean>;
  flash(text: string): void;
}

interface Chip {
  name: string;
  state: 'uploading' | 'done' | 'failed';
  reason?: string;
  path?: string;
}

export class ComposeCard {
  readonly element = el('div', { class: 'compose-card hidden', role: 'dialog', 'aria-label': 'Compose' });
  private readonly field = el('textarea', { class: 'compose-field', placeholder: 'Write a prompt. New lines stay in one message.', spellcheck: 'false' });
  private readonly placeEl = el('span', { class: 'compose-place' });
  private readonly sizeEl = el('span', { class: 'compose-size' });
  private readonly chipsEl = el('div', { class: 'compose-chips' });
  private readonly noteEl = el('p', { class: 'compose-note note hidden' });
  private readonly hintEl = el('p', { class: 'compose-hint note hidden' });
  private readonly docsEl = el('div', { class: 'compose-docs hidden' });
  private readonly tools = el('div', { class: 'compose-tools' });
  private readonly sendButton: HTMLButtonElement;
  private readonly typeButton: HTMLButtonElement;
  private key: string | null = null;
  private chips: Chip[] = [];
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private composing = false;
  private pendingSend: SendMode | null = null;
  private offer: UploadOffer | null = null;

  constructor(private readonly host: ComposeHost) {
    const h = host;
    this.sendButton = button(h.apple ? 'Send ⌘↩' : 'Send Ctrl↩', () => this.send('send'), { class: 'compose-send primary' });
    this.typeButton = button('Type only', () => this.send('type'), { class: 'compose-type', title: 'Type it into the pane without pressing Enter' });
    this.element.append(
      el('div', { class: 'compose-head' }, [
        el('h2', { text: 'Compose' }),
        this.placeEl,
        this.sizeEl,
        button('×', () => this.close(), { class: 'compose-close', title: 'close (the draft is kept)' }),
      ]),
      this.field,
      this.hintEl,
      this.chipsEl,
      this.docsEl,
      this.noteEl,
      el('div', { class: 'compose-buttons' }, [
        this.tools,
        el('span', { class: 'spacer' }),
        button('Cancel', () => this.close(), { class: 'compose-cancel' }),
        this.typeButton,
        this.sendButton,
      ]),
    );
    this.field.addEventListener('input', () => this.changed());
    this.field.addEventListener('compositionstart', () => (this.composing = true));
    this.field.addEventListener('compositionend', () => {
      this.composing = false;
      const m = this.pendingSend;
      this.pendingSend = null;
      if (m) setTimeout(() => this.send(m), 0);
    });
    this.field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (h.apple ? e.metaKey : e.ctrlKey) && !e.altKey) {
        e.preventDefault();
        this.send('send');
      }
    });
    this.field.addEventListener('paste', (e) => this.paste(e));
    this.element.addEventListener('dragover', (e) => {
      if (this.offer) e.preventDefault();
    });
    this.element.addEventListener('drop', (e) => {
      if (!this.offer) return;
      e.preventDefault();
      this.upload(Array.from(e.dataTransfer?.files ?? []));
    });
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !this.isOpen) return;
      e.preventDefault();
      if (!this.docsEl.classList.contains('hidden')) this.docsEl.classList.add('hidden');
      else this.close();
    });
    this.trackViewport();
  }

  get isOpen(): boolean {
    return !this.element.classList.contains('hidden');
  }

  // The card sits above the key bar and the on-screen keyboard.
  private trackViewport(): void {
    const vv = window.visualViewport;
    if (!vv) return;
    const place = () => {
      const inset = Math.max(0, Math.round(window.innerHeight - vv.height - vv.offsetTop));
      this.element.style.setProperty('--kb-inset', `${inset}px`);
      this.element.style.setProperty('--vv-h', `${Math.round(vv.height)}px`);
    };
    vv.addEventListener('resize', place);
    vv.addEventListener('scroll', place);
    place();
  }

  async open(): Promise<void> {
    if (this.isOpen) {
      this.field.focus();
      return;
    }
    const p = this.host.place();
    if (!p) {
      this.host.flash('no window in front');
      return;
    }
    this.key = draftKey(this.host.session, p.index);
    this.placeEl.textContent = [this.host.session, p.name || `window ${p.index}`].join(' · ');
    this.field.value = this.host.store.get(this.key) ?? '';
    this.chips = [];
    this.say('');
    this.docsEl.classList.add('hidden');
    this.element.classList.remove('hidden');
    this.changed(false);
    this.field.focus();
    const [offer, docs] = await Promise.all([this.host.uploads().catch(() => null), this.host.docs().catch(() => false)]);
    this.offer = offer;
    this.drawTools(!!docs);
  }

  // Text put at the end of a window's draft (the checkout's notes).
  appendTo(window: number, text: string): void {
    const k = draftKey(this.host.session, window);
    if (this.isOpen && this.key === k) {
      const r = appendText(this.field.value, text);
      this.field.value = r.text;
      this.changed();
      if (r.cut) this.say(CUT_TEXT);
      return;
    }
    const r = appendText(this.host.store.get(k) ?? '', text);
    this.host.store.set(k, r.text);
  }

  close(): void {
    if (!this.isOpen) return;
    this.save();
    this.element.classList.add('hidden');
    this.docsEl.classList.add('hidden');
  }

  private drawTools(docs: boolean): void {
    const picker = (accept: string, multiple: boolean, take: (files: File[]) => void) => {
      const input = el('input', { type: 'file', accept, class: 'hidden', ...(multiple ? { multiple: 'multiple' } : {}) });
      input.addEventListener('change', () => {
        take(Array.from(input.files ?? []));
        input.value = '';
      });
      return input;
    };
    const up = picker('', true, (fs) => this.upload(fs));
    const text = picker('text/*,.md,.txt,.log,.json,.yaml,.yml,.csv', false, (fs) => void this.insertFile(fs[0]));
    this.tools.replaceChildren(
      ...(this.offer ? [button('Upload to machine…', () => up.click(), { title: 'Upload files from this computer to the machine; their paths go into the text' }), up] : []),
      ...(docs ? [button('Insert from Documents…', () => void this.docList(), { title: "One of the machine's documents (qv doc), its text into the text" })] : []),
      button('Insert text file…', () => text.click(), { title: 'A text file from this computer, its text into the text' }),
      text,
    );
    this.hintEl.textContent = `Drop files here or paste a picture (${this.host.apple ? '⌘V' : 'Ctrl+V'}) to upload it to the machine.`;
    this.hintEl.classList.toggle('hidden', !this.offer);
  }

  private say(text: string, error = false): void {
    this.noteEl.textContent = text;
    this.noteEl.classList.toggle('hidden', !text);
    this.noteEl.classList.toggle('error', error);
  }

  private changed(store = true): void {
    const t = this.field.value;
    this.sizeEl.textContent = sizeText(t);
    this.field.rows = fieldRows(t, this.host.touch);
    this.drawChips();
    if (!store) return;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.save(), DRAFT_SAVE_MS);
  }

  private save(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (!this.key) return;
    const t = clip(this.field.value);
    if (t) this.host.store.set(this.key, t);
    else this.host.store.remove(this.key);
  }

  private drawChips(): void {
    this.chipsEl.replaceChildren(
      ...this.chips.map((c) => {
        const label = c.state === 'uploading' ? `${c.name} · uploading…` : c.state === 'done' ? `✓ ${c.name}` : `${c.name} · ${c.reason ?? ''}`;
        return el('span', { class: 'chip' + (c.state === 'failed' ? ' error' : '') }, [
          el('span', { text: label }),
          button('×', () => {
            this.chips = this.chips.filter((x) => x !== c);
            this.drawChips();
          }, { class: 'chip-remove', title: `remove ${c.name}` }),
        ]);
      }),
    );
    const uploading = this.chips.some((c) => c.state === 'uploading');
    const files = this.chips.filter((c) => c.state === 'done').length;
    this.sendButton.disabled = !canSend('send', this.field.value, files, uploading);
    this.typeButton.disabled = !canSend('type', this.field.value, files, uploading);
  }

  // Files go one by one.
  private upload(files: File[], names: string[] = []): void {
    const offer = this.offer;
    if (!offer || !files.length) return;
    const queue = files.map((f, i) => ({ f, chip: { name: names[i] || f.name || 'file', state: 'uploading' } as Chip }));
    for (const q of queue) {
      const why = refusal({ name: q.chip.name, type: q.f.type, size: q.f.size }, offer);
      if (why) Object.assign(q.chip, { state: 'failed', reason: why });
      this.chips.push(q.chip);
    }
    this.drawChips();
    void (async () => {
      for (const { f, chip } of queue) {
        if (chip.state !== 'uploading') continue;
        const video = isVideo(chip.name, f.type);
        try {
          const res = await fetch('/api/upload?name=' + encodeURIComponent(chip.name), {
            method: 'POST',
            credentials: 'same-origin',
            headers: { 'content-type': f.type || 'application/octet-stream' },
            body: f,
          });
          const data = (await res.json().catch(() => null)) as { path?: unknown; error?: unknown; free?: unknown; max?: unknown } | null;
          if (res.ok && typeof data?.path === 'string') Object.assign(chip, { state: 'done', path: data.path });
          else Object.assign(chip, { state: 'failed', reason: failure(res.status, data, video, offer) });
        } catch {
          Object.assign(chip, { state: 'failed', reason: 'no answer from the machine' });
        }
        this.drawChips();
      }
    })();
  }

  private paste(e: ClipboardEvent): void {
    if (!this.offer || !e.clipboardData) return;
    if (e.clipboardData.getData('text/plain')) return;
    const pics = Array.from(e.clipboardData.files).filter((f) => f.type.startsWith('image/'));
    if (!pics.length) return;
    e.preventDefault();
    const at = new Date();
    this.upload(pics, pics.map((f) => (f.name && f.name !== 'image.png' ? f.name : pastedName(at, f.type))));
  }

  private insert(text: string): void {
    const f = this.field;
    const r = insertText(f.value, f.selectionStart ?? f.value.length, f.selectionEnd ?? f.value.length, text);
    f.value = r.text;
    f.setSelectionRange(r.caret, r.caret);
    this.changed();
    this.say(r.cut ? CUT_TEXT : '');
    f.focus();
  }

  private async insertFile(file: File | undefined): Promise<void> {
    if (!file) return;
    const text = utf8Text(new Uint8Array(await file.arrayBuffer()));
    if (text === null) this.say(`Could not insert ${file.name}: it is not UTF-8 text`, true);
    else this.insert(text);
  }

  private async docList(): Promise<void> {
    const filter = el('input', { type: 'search', class: 'compose-doc-filter', placeholder: 'Title or session' });
    const list = el('div', { class: 'compose-doc-list' }, [el('p', { class: 'note', text: 'Reading the documents…' })]);
    this.docsEl.replaceChildren(filter, list);
    this.docsEl.classList.remove('hidden');
    filter.focus();
    const a = await read('/api/docs').then(narrowed<DocEntries>());
    const all = a.ok && Array.isArray(a.data?.docs) ? a.data!.docs! : [];
    const draw = () => {
      const shown = pickDocs(all, filter.value);
      list.replaceChildren(
        ...(!all.length
          ? [el('p', { class: 'note', text: a.ok ? 'No documents on this machine yet (qv doc adds them).' : errorOf(a) || `qv answered ${a.status}` })]
          : !shown.length
            ? [el('p', { class: 'note', text: 'None match.' })]
            : shown.map((d) => button('', () => void this.insertDoc(d), { class: 'compose-doc' })).map((b, i) => {
                b.append(el('span', { text: shown[i].title || shown[i].id || '' }), el('span', { class: 'meta', text: shown[i].session ?? '' }));
                return b;
              })),
      );
      return shown;
    };
    draw();
    filter.addEventListener('input', () => void draw());
    filter.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      const first = pickDocs(all, filter.value)[0];
      if (first) void this.insertDoc(first);
    });
  }

  private async insertDoc(d: DocEntry): Promise<void> {
    const a = await read('/api/docs/{id:hex24}', { params: { id: d.id ?? '' } }).then(narrowed<DocContent>());
    if (!a.ok || typeof a.data?.content !== 'string') {
      this.say(errorOf(a) || `qv answered ${a.status}`, true);
      return;
    }
    this.docsEl.classList.add('hidden');
    this.insert(a.data.content);
  }

  private send(mode: SendMode): void {
    if (this.composing) {
      this.pendingSend = mode;
      return;
    }
    const done = this.chips.filter((c) => c.state === 'done' && c.path);
    if (!canSend(mode, this.field.value, done.length, this.chips.some((c) => c.state === 'uploading'))) return;
    const keys = promptKeys(outgoing(this.field.value, done.map((c) => c.path!)));
    if (keys) this.host.send(keys);
    if (mode === 'send') setTimeout(() => this.host.send(ENTER), ENTER_DELAY_MS);
    this.field.value = '';
    this.chips = [];
    if (this.key) this.host.store.remove(this.key);
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.element.classList.add('hidden');
    this.docsEl.classList.add('hidden');
    this.host.flash(mode === 'send' ? 'sent' : 'typed');
  }
}
