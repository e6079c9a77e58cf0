// The touch key bar: the first row, the agent row, the multiplexer row and the
// extras.

import keybarStyle from './keybar.css?inline';
import { addStyle, el, isKorean, viewportWidth } from '../common/dom';
import { icon } from '../common/icons';
import {
  AGENT_KEYS_KEY,
  autoSet,
  AGENT_ROW_KEY,
  agentRowShown,
  CHOICE_HINT,
  GENERIC_KEYS,
  keyDescription,
  MUX_ROW_KEY,
  nextChoice,
  readChoice,
  setLabel,
  type AgentChoice,
  type AgentKey,
  type AgentSet,
  type WatchedPane,
} from '../lib/agentkeys';
import type { KeyValueStore } from '../lib/clientid';
import { charBytes, specialBytes, type Modifiers, type SpecialKey } from '../lib/keys';
import { TouchGestures } from './touch_gestures';
import type { Gestures } from './gestures';

// its rules come with its code, after the page's own
addStyle(keybarStyle);

// The named agents' key sets, fetched when the first of them is in front.
let namedSets: Promise<Record<AgentSet, AgentKey[]>> | null = null;
const agentSets = () => (namedSets ??= import('../lib/agentsets').then((m) => m.AGENT_SETS));

export interface KeyBarHost {
  send(bytes: string): void;
  applicationCursor(): boolean;
  offers(action: string): boolean;
  action(name: string, arg?: unknown): void;
  windowPicker(): void;
  sessionPicker(): void;
  paste(): void;
  fontStep(delta: number): void;
  muxLabel: string;
  store: KeyValueStore | null;
  // opens Compose (a page with a session)
  compose?: () => void;
}

function stored(store: KeyValueStore | null, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function keep(store: KeyValueStore | null, key: string, value: string): void {
  try {
    store?.setItem(key, value);
  } catch {
    // the choice lasts for this page only
  }
}

// Repeats the action while the key is held.
function holdRepeat(b: HTMLElement, fire: () => void): void {
  let delay: ReturnType<typeof setTimeout> | null = null;
  let every: ReturnType<typeof setInterval> | null = null;
  const stop = () => {
    if (delay) clearTimeout(delay);
    if (every) clearInterval(every);
    delay = every = null;
  };
  b.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    fire();
    stop();
    delay = setTimeout(() => (every = setInterval(fire, 60)), 400);
  });
  for (const ev of ['pointerup', 'pointerleave', 'pointercancel']) b.addEventListener(ev, stop);
}

export class KeyBar {
  readonly element = el('div', { class: 'keybar' });
  private readonly mods: Modifiers = {};
  private readonly modButtons: Record<'ctrl' | 'alt', HTMLButtonElement | null> = { ctrl: null, alt: null };
  private readonly agentRow = el('div', { class: 'keyrow agent-row' });
  private readonly muxRow = el('div', { class: 'keyrow mux-row' });
  private choice: AgentChoice;
  private autoSet: AgentSet = 'generic';
  private sets: Record<AgentSet, AgentKey[]> | null = null;

  // floating: the button that shows the bar while it is hidden
  constructor(
    private readonly host: KeyBarHost,
    shown: boolean,
    private readonly floating: HTMLElement,
    // the viewport's width as the page opened: the bar's words are chosen for it
    private readonly width = viewportWidth(),
  ) {
    this.choice = readChoice(stored(host.store, AGENT_KEYS_KEY));
    this.build();
    this.show(shown);
  }

  show(on: boolean): void {
    this.element.classList.toggle('hidden', !on);
    this.floating.classList.toggle('hidden', on);
    window.dispatchEvent(new Event('resize'));
  }

  // Sticky modifiers apply to the next character typed, then let go.
  takeModifiers(): Modifiers {
    const m = { ...this.mods };
    this.mods.ctrl = this.mods.alt = false;
    this.paintMods();
    return m;
  }

  get isShown(): boolean {
    return !this.element.classList.contains('hidden');
  }

  sendCharacter(ch: string): void {
    this.sendChar(ch);
  }

  hasModifiers(): boolean {
    return !!(this.mods.ctrl || this.mods.alt);
  }

  // The window in front changed: the automatic agent set follows its agents.
  followPanes(panes: WatchedPane[], command?: string, titleOrIcon?: string[]): void {
    this.followWindow(autoSet(panes, command, titleOrIcon));
  }

  private followWindow(set: AgentSet): void {
    if (set === this.autoSet) return;
    this.autoSet = set;
    this.fillAgentRow();
  }

  private currentSet(): AgentSet {
    return this.choice === 'auto' ? this.autoSet : this.choice;
  }

  // A key's label is its text, or an icon of the page's own (named by its title).
  private key(label: string | SVGElement, fire: () => void, opts: { repeat?: boolean; title?: string; cls?: string } = {}): HTMLButtonElement {
    const b = el('button', { type: 'button', class: 'key ' + (opts.cls ?? ''), title: opts.title, 'aria-label': typeof label === 'string' ? undefined : opts.title }, [label]);
    b.addEventListener('mousedown', (e) => e.preventDefault()); // keep the terminal's focus
    if (opts.repeat) holdRepeat(b, fire);
    else b.addEventListener('click', fire);
    return b;
  }

  private sendChar(ch: string): void {
    this.host.send(charBytes(ch, this.takeModifiers()));
  }

  private sendSpecial(k: SpecialKey): void {
    this.host.send(specialBytes(k, this.takeModifiers(), this.host.applicationCursor()));
  }

  private paintMods(): void {
    this.modButtons.ctrl?.classList.toggle('on', !!this.mods.ctrl);
    this.modButtons.alt?.classList.toggle('on', !!this.mods.alt);
  }

  private build(): void {
    const h = this.host;
    const tight = this.width < 420;
    const muxKeys = this.muxKeys();
    const muxShown = muxKeys.length > 0 && stored(h.store, MUX_ROW_KEY) !== '0';
    this.muxRow.replaceChildren(...muxKeys);
    this.muxRow.classList.toggle('hidden', !muxShown);

    const first = el('div', { class: 'keyrow' });
    if (muxKeys.length) {
      first.append(
        this.key(h.muxLabel, () => {
          const on = this.muxRow.classList.toggle('hidden');
          keep(h.store, MUX_ROW_KEY, on ? '0' : '1');
          window.dispatchEvent(new Event('resize'));
        }, { cls: 'toggle' }),
      );
    }
    first.append(
      this.key('agent', () => {
        const hidden = this.agentRow.classList.toggle('hidden');
        keep(h.store, AGENT_ROW_KEY, hidden ? '0' : '1');
        window.dispatchEvent(new Event('resize'));
      }, { cls: 'toggle' }),
    );
    for (const m of ['ctrl', 'alt'] as const) {
      const b = this.key(tight ? (m === 'ctrl' ? '⌃' : '⌥') : m, () => {
        this.mods[m] = !this.mods[m];
        this.paintMods();
      }, { cls: 'mod' });
      this.modButtons[m] = b;
      first.append(b);
    }
    first.append(this.key('esc', () => this.sendSpecial('Escape')), this.key('tab', () => this.sendSpecial('Tab')));
    for (const [label, k] of [['←', 'Left'], ['↓', 'Down'], ['↑', 'Up'], ['→', 'Right']] as const) {
      first.append(this.key(label, () => this.sendSpecial(k), { repeat: true }));
    }

    const extras = el('div', { class: 'keyrow extras' }, [
      this.key(icon('keys'), () => this.show(false), { title: 'hide the keys' }),
      h.compose ? this.key('compose', () => h.compose!(), { title: 'write a prompt for the pane', cls: 'compose-key' }) : '',
      this.key('⏎', () => this.sendSpecial('Enter')),
      this.key('paste', () => h.paste()),
      this.key('A−', () => h.fontStep(-1), { repeat: true }),
      this.key('A+', () => h.fontStep(1), { repeat: true }),
      this.key('⇤tab', () => h.send('\x1b[Z')),
      ...(
        [['^C', '\x03'], ['^D', '\x04'], ['^Z', '\x1a'], ['^R', '\x12'], ['^L', '\x0c']] as const
      ).map(([l, b]) => this.key(l, () => h.send(b))),
      ...['|', '~', '/', '-', '_', '$', '*', '{', '}', '[', ']'].map((c) => this.key(c, () => this.sendChar(c))),
      this.key('hom', () => this.sendSpecial('Home')),
      this.key('end', () => this.sendSpecial('End')),
      this.key('pgup', () => this.sendSpecial('PageUp')),
      this.key('pgdn', () => this.sendSpecial('PageDown')),
      this.key('del', () => this.sendSpecial('Delete'), { repeat: true }),
      ...(['F1', 'F2', 'F3', 'F4'] as const).map((f) => this.key(f, () => this.sendSpecial(f))),
    ]);

    this.fillAgentRow();
    this.element.replaceChildren(first, this.agentRow, this.muxRow, extras);
  }

  private muxKeys(): HTMLElement[] {
    const h = this.host;
    const keys: HTMLElement[] = [this.key('list', () => h.windowPicker()), this.key('sess', () => h.sessionPicker())];
    const act = (label: string, action: string, arg?: () => unknown) => {
      if (!h.offers(action)) return;
      keys.push(
        this.key(label, () => {
          const a = arg ? arg() : undefined;
          if (arg && a === undefined) return;
          h.action(action, a);
        }),
      );
    };
    act('◀ win', 'prev-window');
    act('win ▶', 'next-window');
    act('+win', 'new-window');
    act('go#', 'goto-window', () => {
      const n = window.prompt('window number');
      if (n === null || !/^\s*\d{1,6}\s*$/.test(n)) return undefined;
      return Number(n);
    });
    act('pane', 'next-pane');
    act('zoom', 'zoom');
    act('split│', 'split-right');
    act('split─', 'split-down');
    act('detach', 'detach');
    for (let i = 1; i <= 5; i++) act(String(i), 'goto-window', () => i);
    // "list" and "sess" alone make no row
    return keys.length > 2 ? keys : [];
  }

  // A named agent's set is drawn once its keys came; the row stands as it
  // was until then.
  private fillAgentRow(): void {
    const set = this.currentSet();
    const agentKeys = set === 'generic' ? GENERIC_KEYS : this.sets?.[set];
    if (!agentKeys) {
      void agentSets().then((sets) => {
        this.sets = sets;
        if (this.currentSet() === set) this.fillAgentRow();
      });
      return;
    }
    const korean = isKorean();
    const head = this.key(setLabel(set), () => {
      this.choice = nextChoice(this.choice);
      keep(this.host.store, AGENT_KEYS_KEY, this.choice);
      this.fillAgentRow();
    }, { title: korean ? CHOICE_HINT.ko : CHOICE_HINT.en, cls: 'agent-set' });
    const keys = agentKeys.map((k) =>
      this.key(k.label, () => {
        k.bytes.forEach((b, i) => setTimeout(() => this.host.send(b), i * 200));
      }, { title: keyDescription(k, korean) }),
    );
    this.agentRow.replaceChildren(head, ...keys);
    this.agentRow.classList.toggle('hidden', !agentRowShown(stored(this.host.store, AGENT_ROW_KEY), set));
  }
}

// A finger's gestures on the terminal: what a touch screen opens with besides
// the bar, in the same fetch (main.ts).
export function touchGestures(g: Gestures): void {
  new TouchGestures(g);
}
