// What the vault page lays over itself: quick open, the question before a
// note goes to the trash, and the vault's settings with the note app's
// community plugins (listed, installed and removed here; they run in the note
// app on the desktop, never in this page).

import { button, el } from '../common/dom';
import { noteName } from '../lib/vaultpaths';
import { switcherItems } from '../lib/vaultsearch';
import type { VaultApp } from './app';
import type { CatalogEntry, PluginManifest } from './client';

const PLUGIN_ROWS = 40;

export class Overlays {
  private switcher: { bg: HTMLElement; input: HTMLInputElement; pick: number } | null = null;
  private open: HTMLElement | null = null;
  // what had the keyboard before the first card opened: it has it again
  // when the cards close
  private before: Element | null = null;

  constructor(
    private readonly app: VaultApp,
    private readonly root: HTMLElement,
  ) {}

  get switcherOpen(): boolean {
    return this.switcher !== null;
  }

  // Closes whatever lies over the page; true when something was open.
  dismiss(): boolean {
    const had = !!(this.switcher || this.open);
    this.switcher?.bg.remove();
    this.switcher = null;
    this.open?.remove();
    this.open = null;
    const back = this.before;
    this.before = null;
    if (had && back instanceof HTMLElement && back.isConnected && !this.root.contains(document.activeElement)) back.focus();
    return had;
  }

  private layer(cls: string, box: HTMLElement): HTMLElement {
    const before = this.switcher || this.open ? this.before : document.activeElement;
    this.before = null;
    this.dismiss();
    this.before = before;
    const bg = el('div', { class: cls });
    bg.append(box);
    bg.addEventListener('click', (e) => {
      if (e.target === bg) this.dismiss();
    });
    this.root.append(bg);
    return bg;
  }

  // ---- quick open ----

  openSwitcher(): void {
    if (this.app.state !== 'ready') return;
    const input = el('input', { class: 'switcher-input', type: 'text', placeholder: 'Find or create a note…', autocomplete: 'off', spellcheck: 'false' });
    const list = el('div', { class: 'picks' });
    const box = el('div', { class: 'switcher', id: 'switcher', role: 'dialog', 'aria-label': 'Open a note' }, [input, list]);
    const bg = this.layer('switcher-bg', box);
    bg.id = 'switcher-bg';
    this.switcher = { bg, input, pick: 0 };
    input.addEventListener('input', () => {
      if (this.switcher) this.switcher.pick = 0;
      this.drawPicks(list);
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        this.movePick(e.key === 'ArrowDown' ? 1 : -1, list);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        void this.commit(e.ctrlKey || e.metaKey);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        this.dismiss();
      }
    });
    list.addEventListener('click', (e) => {
      const row = (e.target as HTMLElement).closest<HTMLElement>('.pick[data-path]');
      if (!row) return;
      this.dismiss();
      void this.app.openNote(row.dataset.path!, e.ctrlKey || e.metaKey);
    });
    this.drawPicks(list);
    input.focus();
  }

  private items() {
    return switcherItems(this.app.index.noteList(), this.switcher?.input.value ?? '');
  }

  private drawPicks(list: HTMLElement): void {
    const s = this.switcher;
    if (!s) return;
    const items = this.items();
    const q = s.input.value.trim();
    if (!items.length) {
      list.replaceChildren(q ? el('div', { class: 'pick-none', text: `Enter to create “${q}”` }) : '');
      return;
    }
    list.replaceChildren(
      ...items.map((n, i) =>
        el('div', { class: 'pick' + (i === s.pick ? ' on' : ''), 'data-path': n.path, role: 'option', 'aria-selected': String(i === s.pick) }, [
          el('span', { class: 'title', text: n.title }),
          el('span', { class: 'where', text: n.folder }),
        ]),
      ),
    );
  }

  private movePick(step: number, list: HTMLElement): void {
    const s = this.switcher;
    const n = this.items().length;
    if (!s || !n) return;
    s.pick = (((s.pick + step) % n) + n) % n;
    this.drawPicks(list);
  }

  private async commit(newTab: boolean): Promise<void> {
    const s = this.switcher;
    if (!s) return;
    const items = this.items();
    const q = s.input.value.trim();
    const pick = s.pick;
    this.dismiss();
    if (pick < items.length) return this.app.openNote(items[pick].path, newTab);
    if (q) {
      const cur = this.app.activeTab;
      await this.app.createNote(cur ? cur.path.slice(0, Math.max(0, cur.path.lastIndexOf('/'))) : '', q);
    }
  }

  // ---- delete ----

  confirmDelete(path: string): void {
    const del = button('Delete', () => {
      this.dismiss();
      void this.app.deleteNote(path);
    }, { class: 'danger confirm-delete' });
    const box = el('div', { class: 'dialog', role: 'alertdialog', 'aria-label': 'Delete' }, [
      el('h2', { text: `Delete “${noteName(path)}”?` }),
      el('p', { text: "It goes to the vault's .trash folder." }),
      el('div', { class: 'buttons' }, [del, button('Cancel', () => this.dismiss(), { class: 'cancel' })]),
    ]);
    this.open = this.layer('dialog-bg', box);
    del.focus();
  }

  // ---- settings and plugins ----

  openSettings(): void {
    const app = this.app;
    const briefs = el('input', { type: 'checkbox', class: 'show-briefs' });
    briefs.checked = app.desc?.settings?.showBriefs === true;
    briefs.addEventListener('change', () => void app.setShowBriefs(briefs.checked));
    const plugins = el('div', { class: 'plugins' }, [el('p', { class: 'plugins-state', text: 'Reading the plugin catalogue…' })]);
    const box = el('div', { class: 'dialog settings', role: 'dialog', 'aria-label': 'Vault settings' }, [
      el('h2', { text: 'Vault' }),
      el('label', { class: 'setting' }, [briefs, "Show the windows' briefs (.briefs folders)"]),
      el('h2', { text: 'Community plugins' }),
      el('p', {
        text: "Plugins of the note app run inside the note app on the desktop, not in this page. Installed here, they go into the vault's .obsidian/plugins folder, where the note app finds them.",
      }),
      plugins,
      el('div', { class: 'buttons' }, [button('Close', () => this.dismiss(), { class: 'cancel' })]),
    ]);
    this.open = this.layer('dialog-bg', box);
    void this.drawPlugins(plugins);
  }

  private async drawPlugins(box: HTMLElement): Promise<void> {
    const r = await this.app.client.plugins();
    if (!box.isConnected) return;
    let installed: Record<string, PluginManifest> = {};
    let catalog: CatalogEntry[] = [];
    const notes: HTMLElement[] = [];
    if (r.ok) {
      installed = r.data.installed ?? {};
      catalog = r.data.plugins ?? [];
    } else {
      notes.push(el('p', { class: 'error plugins-state', text: `The plugin catalogue cannot be read: ${r.error}` }));
      installed = await this.installedFromFiles();
    }
    const find = el('input', { class: 'search-input plugin-find', type: 'search', placeholder: 'Find a plugin to install', autocomplete: 'off' });
    const found = el('div', { class: 'plugin-list' });
    const row = (id: string, name: string, about: string, action: HTMLElement) =>
      el('div', { class: 'plugin', 'data-id': id }, [el('span', { class: 'about' }, [name, el('small', { text: about })]), action]);
    const installedRows = Object.values(installed).map((m) =>
      row(m.id, `${m.name || m.id} ${m.version ?? ''}`.trim(), m.description ?? '', button('Remove', () => void this.remove(m.id, box), { class: 'plugin-remove' })),
    );
    const drawFound = () => {
      const q = find.value.trim().toLowerCase();
      const hits = q ? catalog.filter((p) => [p.id, p.name, p.author, p.description].some((x) => (x ?? '').toLowerCase().includes(q))) : [];
      found.replaceChildren(
        ...hits.slice(0, PLUGIN_ROWS).map((p) =>
          row(p.id, p.name || p.id, `${p.author ?? ''} · ${p.description ?? ''}`, installed[p.id] ? el('span', { class: 'note', text: 'installed' }) : button('Install', () => void this.install(p, box), { class: 'plugin-install' })),
        ),
      );
    };
    find.addEventListener('input', drawFound);
    box.replaceChildren(
      ...notes,
      el('h3', { class: 'section-label', text: `Installed · ${installedRows.length}` }),
      ...installedRows,
      ...(catalog.length ? [find, found] : []),
    );
  }

  // Without the catalogue, the installed plugins as their manifests say.
  private async installedFromFiles(): Promise<Record<string, PluginManifest>> {
    const out: Record<string, PluginManifest> = {};
    const manifests = this.app.rawEntries.filter((e) => /^\.obsidian\/plugins\/[^/]+\/manifest\.json$/.test(e.path));
    for (const e of manifests) {
      const r = await this.app.client.read(e.path);
      if (r.kind !== 'text') continue;
      try {
        const m = JSON.parse(r.text) as PluginManifest;
        if (m && typeof m.id === 'string' && m.id) out[m.id] = m;
      } catch {
        // not a manifest
      }
    }
    return out;
  }

  private async install(p: CatalogEntry, box: HTMLElement): Promise<void> {
    box.prepend(el('p', { class: 'plugins-state', text: `Installing ${p.name || p.id}…` }));
    const r = await this.app.client.install(p.id, p.repo);
    if (!r.ok) this.app.say(`${p.name || p.id} was not installed: ${r.error}`);
    else this.app.say(`${r.data.manifest.name || p.id} is installed: it runs in the note app on the desktop.`);
    if (box.isConnected) void this.drawPlugins(box);
  }

  private async remove(id: string, box: HTMLElement): Promise<void> {
    const r = await this.app.client.uninstall(id);
    if (!r.ok) this.app.say(`${id} was not removed: ${r.error}`);
    if (box.isConnected) void this.drawPlugins(box);
  }
}
