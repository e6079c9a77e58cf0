// The desk's parts a press opens, fetched with the first of them: the list
// of the tabs that did not fit, renaming a window in place, a row's menu,
// the sidebar's resizing, the Doc tab (the vault page in a frame over the
// terminal, saved as it closes), and the account's other machines in the
// sidebar.

import './desk_more.css';
import { request, type VersionReply } from '../common/api';
import { button, el } from '../common/dom';
import { SIDE_DEFAULT, SIDE_MAX, SIDE_MIN, SIDE_WIDTH_KEY, vaultFrame, type WatchedPane } from '../lib/desk';
import { controlBase, machineRows, type MachineRecord } from '../lib/machinerows';
import type { DeskHost, DeskWindow } from './desk';

export interface DeskMoreHost {
  host: DeskHost;
  tree: HTMLElement;
  others: HTMLElement;
  sidebar: HTMLElement;
  termWrap: HTMLElement;
  version(): VersionReply | null;
  refresh(): Promise<void>;
  // no redraw of the tree while a window is renamed
  hold(on: boolean): void;
  // a worker's own items in its row's menu
  agentItems(p: WatchedPane | undefined, close: () => void): HTMLElement[];
  // the title bar again, as the Doc tab opens or closes
  drawTitle(): void;
}

const DEFAULT_CONTROL = 'https://quorvel.example';

// A menu at a fixed place that closes on Escape or a press elsewhere.
function float(menu: HTMLElement, left: number, top: number, close: () => void): void {
  menu.style.position = 'fixed';
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  document.body.append(menu);
  const away = (e: Event) => {
    if (e instanceof KeyboardEvent ? e.key === 'Escape' : !menu.contains(e.target as Node)) {
      close();
      document.removeEventListener('keydown', away);
      document.removeEventListener('pointerdown', away, true);
    }
  };
  setTimeout(() => {
    document.addEventListener('keydown', away);
    document.addEventListener('pointerdown', away, true);
  }, 0);
}

export class DeskMore {
  // made with the first Doc tab: an empty frame still costs a document
  private docFrame: HTMLIFrameElement | null = null;
  private docScope: string | null = null;

  constructor(private readonly d: DeskMoreHost) {}

  // ---- the Doc tab ----

  docTab(): HTMLElement | null {
    if (this.docScope === null) return null;
    const host = this.d.version()?.hostname || 'this machine';
    return el('span', { class: 'title-tab lit-doc lit' }, [
      el('span', { text: `Doc · ${host}${this.docScope ? ' › ' + this.docScope.split('/').join(' › ') : ''}` }),
      button('×', () => void this.showTerminal(), { class: 'tab-close', title: 'close the Doc tab' }),
    ]);
  }

  openDoc(scope: string): void {
    const frame = (this.docFrame ??= this.d.termWrap.appendChild(el('iframe', { class: 'desk-doc hidden', title: 'Doc' })));
    if (this.docScope !== scope) frame.src = vaultFrame(scope, this.d.host.dark());
    this.docScope = scope;
    frame.classList.remove('hidden');
    this.d.drawTitle();
  }

  // Asks the vault page to save what it holds (3 s at most), then shows the terminal.
  async showTerminal(): Promise<void> {
    if (this.docScope === null) return;
    await this.flushVaultPage(this.docFrame?.contentWindow ?? null);
    this.docScope = null;
    this.docFrame?.classList.add('hidden');
    this.d.drawTitle();
  }

  moreList(hidden: DeskWindow[], anchor: HTMLElement): void {
    document.querySelector('.tab-list')?.remove();
    const list = el('div', { class: 'tab-list menu' }, [
      el('div', { class: 'menu-who', text: 'All windows' }),
      ...hidden.map((w) => button(`${w.index} ${w.name || `window ${w.index}`}`, () => (list.remove(), void this.d.host.gotoWindow(w.index)))),
    ]);
    const r = anchor.getBoundingClientRect();
    float(list, Math.max(4, Math.min(r.left, window.innerWidth - 200)), r.bottom + 4, () => list.remove());
  }

  renameInPlace(w: DeskWindow, label: HTMLElement): void {
    if (!this.d.host.offers('rename-window')) return;
    const input = el('input', { class: 'rename', value: w.name ?? '' });
    let done = false;
    const finish = (save: boolean) => {
      if (done) return;
      done = true;
      this.d.hold(false);
      const name = input.value.trim();
      input.replaceWith(label);
      if (save && name && name !== w.name) void this.d.host.renameWindow(w.index, name).then(() => this.d.refresh());
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
    });
    input.addEventListener('blur', () => finish(true));
    this.d.hold(true);
    label.replaceWith(input);
    input.focus();
    input.select();
  }

  // Rename, set a role, release: as they apply to the row, where it was
  // pressed.
  contextMenu(at: { clientX: number; clientY: number }, session: string, w: DeskWindow, p: WatchedPane | undefined): void {
    const items: HTMLElement[] = [];
    const close = () => menu.remove();
    if (session === this.d.host.session && this.d.host.offers('rename-window')) {
      items.push(button('Rename window…', () => {
        close();
        const label = this.d.tree.querySelector<HTMLElement>(`.side-window[data-window="${CSS.escape(`${session}:${w.index}`)}"] .window-name`);
        if (label) this.renameInPlace(w, label);
      }));
    }
    items.push(...this.d.agentItems(p, close));
    if (!items.length) return;
    document.querySelector('.side-menu')?.remove();
    const menu = el('div', { class: 'side-menu menu' }, items);
    float(menu, Math.min(at.clientX, window.innerWidth - 220), Math.min(at.clientY, window.innerHeight - 40 * items.length - 20), close);
  }

  // Drags the sidebar's edge from the press `e` on its grip.
  resize(grip: HTMLElement, e: PointerEvent): void {
    const side = this.d.sidebar;
    const from = { x: e.clientX, w: side.getBoundingClientRect().width };
    try {
      grip.setPointerCapture(e.pointerId);
    } catch {
      return; // let go before this code came
    }
    const move = (m: PointerEvent) => (side.style.width = `${Math.min(SIDE_MAX, Math.max(SIDE_MIN, from.w + m.clientX - from.x))}px`);
    const up = () => {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', up);
      const w = side.getBoundingClientRect().width;
      this.d.host.store.set(SIDE_WIDTH_KEY, String(Math.round(w)));
      side.classList.toggle('narrow', w < 300);
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up);
  }

  resetWidth(): void {
    this.d.sidebar.style.width = `${SIDE_DEFAULT}px`;
    this.d.host.store.set(SIDE_WIDTH_KEY, String(SIDE_DEFAULT));
  }

  // The vault page in the Doc tab's frame saves every open note: its flush
  // answers within 3 s. A frame that holds no vault page (still loading, or
  // an error) has nothing to save.
  private async flushVaultPage(w: Window | null): Promise<void> {
    let flush: (() => Promise<unknown>) | undefined;
    try {
      const vault = (w as (Window & { quorvelVault?: { flush?: () => Promise<unknown> } }) | null)?.quorvelVault;
      flush = vault?.flush?.bind(vault);
    } catch {
      return; // not the page's own origin
    }
    if (!flush) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([flush().catch(() => undefined), new Promise<void>((r) => (timer = setTimeout(r, 3000)))]);
    clearTimeout(timer);
  }

  async readMachines(): Promise<void> {
    const a = await request<MachineRecord[] | { machines?: MachineRecord[] }>('/api/machines', { timeoutMs: 15000 });
    const list = a.ok ? (Array.isArray(a.data) ? a.data : Array.isArray(a.data?.machines) ? a.data!.machines! : null) : null;
    if (!list) {
      this.d.others.replaceChildren();
      return;
    }
    const v = this.d.version();
    const rows = machineRows(list, { slug: v?.slug as string | undefined, hostname: v?.hostname });
    const control = controlBase(this.d.host.control, DEFAULT_CONTROL);
    this.d.others.replaceChildren(
      el('h4', { text: 'OTHER MACHINES' }),
      ...(rows.length
        ? rows.map((m): HTMLElement =>
            m.online
              ? el('a', { class: `side-other tone-${m.tone}`, href: `${control}/m/${m.slug}`, title: `Open ${m.name}`, target: '_blank', rel: 'noopener noreferrer' }, [el('span', { text: m.name }), el('span', { class: 'meta', text: m.line })])
              : el('span', { class: `side-other off`, title: `${m.name} — ${m.line}` }, [el('span', { text: m.name }), el('span', { class: 'meta', text: m.line })]),
          )
        : [el('p', { class: 'note', text: 'No other machines on this account. Run `qv login` on one.' })]),
    );
  }
}
