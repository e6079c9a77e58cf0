// The settings sheet: the terminal font, the look (themes with the import of
// colour schemes, the cursor), the behaviour, this machine's usage guard and
// what only this browser keeps.

import './settings.css';
import { errorOf, read, send, version } from '../common/api';
import { button, el, isKorean } from '../common/dom';
import type { Sheet } from '../common/sheet';
import { TEXTS } from '../lib/ciboard';
import type { TerminalSettings, Theme } from '../lib/settings';
import { addThemes, importScheme } from '../lib/themeimport';
import { allThemes, BUILT_IN_THEMES, fontStack, palette, safeColor } from '../lib/themes';
import { usageName } from '../lib/words';
import type { Loose } from '../common/loose';
import type { Guard as WireGuard, GuardAgent as WireGuardAgent } from '../wire/usage';
import type { ChangesTools } from './changes_tools';

export const FONT_SUGGESTIONS = [
  'MesloLGS NF', 'Menlo', 'Monaco', 'SF Mono', 'JetBrains Mono', 'Fira Code', 'Cascadia Code', 'Consolas',
  'Source Code Pro', 'D2Coding', 'Ubuntu Mono', 'DejaVu Sans Mono',
];
export const CORNERS = [
  ['top-right', 'Top right'],
  ['bottom-right', 'Bottom right'],
  ['bottom-left', 'Bottom left'],
  ['top-left', 'Top left'],
] as const;

export type GuardAgent = Loose<WireGuardAgent>;
export type GuardReport = Loose<WireGuard>;

export interface SettingsHost {
  settings(): TerminalSettings;
  change(change: Partial<TerminalSettings>): void;
  touch: boolean;
  apple: boolean;
  fontSize(): number;
  setFontSize(px: number): void;
  prefersLight(): boolean;
  guard(): Promise<GuardReport | null>;
  setGuard(on: boolean): Promise<GuardReport | null>;
  store: { get(key: string): string | null; set(key: string, value: string): void };
  // the card's own settings changed (shown, corner)
  cardChanged(): void;
  // the CI board's switch, offered while the board is available
  ci?: { available(): boolean; on(): boolean; set(on: boolean): void };
}

const section = (title: string, rows: Node[]) => el('section', { class: 'settings-section' }, [el('h3', { text: title.toUpperCase() }), ...rows]);
const field = (label: string, control: Node, hint?: string) =>
  el('div', { class: 'settings-field' }, [el('label', { class: 'settings-label', text: label }), control, hint ? el('p', { class: 'hint', text: hint }) : null]);

function guardLine(a: GuardAgent): string {
  const base = usageName(a.agent ?? '') || 'agent';
  const name = a.profile ? `${base} (${a.profile})` : base;
  const pct = (n: unknown) => (typeof n === 'number' ? Math.round(n * 100) : 0);
  let line: string;
  if (a.state === 'stop') line = `${name}: would stop. ${a.reason ?? ''}`.trim();
  else if (a.state === 'go') line = `${name}: goes on, ${pct(a.left)}% of the week left with ${pct(a.timeLeft)}% of its time`;
  else line = `${name}: no data (${a.reason || 'no reading'}), a loop goes on`;
  if (a.guarded === false) line += `. ${base} does not stop for a Stop hook: not guarded`;
  return line;
}

export class SettingsSheet {
  private problems: string[] = [];

  constructor(private readonly host: SettingsHost) {}

  // The sheet's rows, drawn afresh on every change.
  async rows(redraw: () => void): Promise<Node[]> {
    const h = this.host;
    const s = h.settings();
    const guard = await h.guard().catch(() => null);
    return [
      this.fontSection(s, redraw),
      this.lookSection(s, redraw),
      this.behaviourSection(s, redraw),
      guard ? this.machineSection(guard, redraw) : null,
      this.browserSection(redraw),
    ].filter((n): n is HTMLElement => !!n);
  }

  private fontSection(s: TerminalSettings, redraw: () => void): HTMLElement {
    const h = this.host;
    const list = el('datalist', { id: 'font-suggestions' }, FONT_SUGGESTIONS.map((f) => el('option', { value: f })));
    const input = el('input', { class: 'settings-font', type: 'text', list: 'font-suggestions', value: s.fontFamily, maxlength: '100' });
    const take = () => {
      h.change({ fontFamily: input.value.trim() || 'MesloLGS NF' });
      redraw();
    };
    input.addEventListener('change', take);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') take();
    });
    const stepper = (label: string, text: string, step: (d: number) => void) =>
      el('div', { class: 'stepper' }, [
        button('−', () => step(-1), { title: `${label} smaller` }),
        el('span', { class: 'stepper-value', text }),
        button('+', () => step(1), { title: `${label} larger` }),
      ]);
    const size = stepper('size', `${h.fontSize()} px`, (d) => {
      h.setFontSize(h.fontSize() + d);
      redraw();
    });
    const lh = stepper('line height', s.lineHeight.toFixed(2), (d) => {
      const next = Math.round((s.lineHeight + d * 0.05) * 100) / 100;
      if (next >= 1 && next <= 2) h.change({ lineHeight: next });
      redraw();
    });
    const p = palette(allThemes(s).find((t) => t.id === s.theme) ?? BUILT_IN_THEMES[0]);
    const preview = el('pre', { class: 'settings-preview' }, [
      el('span', { text: '~/work $ qv worker start --agent claude\n' }),
      el('span', { text: 'work · window 1 · claude  working\n' }),
      el('span', { text: '한글 글꼴 · 0O Il1 {}[] => != ->\n' }),
      el('span', { class: 'preview-error', text: 'error: the build failed (exit 1)' }),
    ]);
    // the font through the style's own property, never through CSS text
    preview.style.fontFamily = fontStack(s.fontFamily);
    preview.style.fontSize = `${h.fontSize()}px`;
    preview.style.lineHeight = String(s.lineHeight);
    const bg = safeColor(p.background);
    const fg = safeColor(p.foreground);
    if (bg) preview.style.background = bg;
    if (fg) preview.style.color = fg;
    const red = safeColor(p.red);
    if (red) (preview.lastElementChild as HTMLElement).style.color = red;
    return section('Terminal font', [
      field('Font', el('div', {}, [input, list]), 'The bundled MesloLGS NF has the glyphs agent prompts use. A font this computer does not have falls back to it; Hangul falls back to the system font.'),
      field('Size', size, h.touch ? 'This device keeps its own size: pinch, or A− and A+ on the keys.' : undefined),
      field('Line height', lh),
      preview,
    ]);
  }

  private swatch(t: Theme, chosen: boolean, redraw: () => void): HTMLElement {
    const h = this.host;
    const p = palette(t);
    const dots = [p.red, p.green, p.blue].map((c) => {
      const d = el('span', { class: 'swatch-dot' });
      const safe = safeColor(c);
      if (safe) d.style.background = safe;
      return d;
    });
    const face = el('span', { class: 'swatch-face' }, dots);
    const bg = safeColor(p.background);
    if (bg) face.style.background = bg;
    const pick = button('', () => {
      h.change({ theme: t.id });
      redraw();
    }, { class: 'swatch' + (chosen ? ' chosen' : ''), title: t.name, 'data-theme': t.id });
    pick.append(face, el('span', { class: 'swatch-name', text: t.name }));
    const custom = t.id.startsWith('custom-');
    const remove = custom
      ? button('×', () => {
          const s = h.settings();
          const themes = (s.themes ?? []).filter((x) => x.id !== t.id);
          h.change(s.theme === t.id ? { themes, theme: 'quorvel' } : { themes });
          redraw();
        }, { class: 'swatch-remove', title: `Remove ${t.name}` })
      : null;
    return el('div', { class: 'swatch-box' }, [pick, remove]);
  }

  // Files from the picker or dropped on the list.
  async importFiles(files: File[], redraw: () => void): Promise<void> {
    const good: Theme[] = [];
    const problems: string[] = [];
    for (const f of files) {
      const r = f.size > 262144 ? importScheme(f.name, f.size, '') : importScheme(f.name, f.size, await f.text().catch(() => ''));
      if ('theme' in r) good.push(r.theme);
      else problems.push(`${f.name}: ${r.error}`);
    }
    this.problems = problems;
    if (good.length) {
      const s = this.host.settings();
      this.host.change({ themes: addThemes(s.themes ?? [], good), theme: good[good.length - 1].id });
    }
    redraw();
  }

  private lookSection(s: TerminalSettings, redraw: () => void): HTMLElement {
    const h = this.host;
    const picker = el('input', { type: 'file', accept: '.itermcolors,.json,application/json,application/xml', multiple: 'multiple', class: 'hidden' });
    picker.addEventListener('change', () => void this.importFiles(Array.from(picker.files ?? []), redraw));
    const list = el('div', { class: 'swatches' }, [
      ...allThemes(s).map((t) => this.swatch(t, t.id === s.theme, redraw)),
      button('Import…', () => picker.click(), { class: 'swatch-import', title: 'Import an iTerm2 color scheme' }),
      picker,
    ]);
    list.addEventListener('dragover', (e) => e.preventDefault());
    list.addEventListener('drop', (e) => {
      e.preventDefault();
      void this.importFiles(Array.from(e.dataTransfer?.files ?? []), redraw);
    });
    const problems = this.problems.length ? el('pre', { class: 'import-problems error', text: this.problems.join('\n') }) : null;
    const choice = (label: string, value: TerminalSettings['cursor']) =>
      button(label, () => {
        h.change({ cursor: value });
        redraw();
      }, { class: 'choice' + (s.cursor === value ? ' chosen' : '') });
    const blink = el('input', { type: 'checkbox' });
    blink.checked = s.cursorBlink;
    blink.addEventListener('change', () => h.change({ cursorBlink: blink.checked }));
    return section('Look', [
      field('Terminal theme', el('div', {}, [list, problems]),
        "The phone apps' four themes, and the iTerm2 colour schemes you bring in as .itermcolors or JSON files (iterm2colorschemes.com has hundreds). They go with your account, to the desktop app too."),
      field('Cursor', el('div', { class: 'choices' }, [choice('Block', 'block'), choice('Bar', 'beam'), choice('Underline', 'underline')]), 'Until a program asks for another.'),
      field('Blinking cursor', blink, 'In the terminal you are typing in. It holds still while you type and while output comes in.'),
    ]);
  }

  private behaviourSection(s: TerminalSettings, _redraw: () => void): HTMLElement {
    const h = this.host;
    const scroll = el('select', { class: 'settings-scrollback' }, [1000, 2000, 5000, 10000].map((n) => el('option', { value: String(n), text: n.toLocaleString('en') })));
    if (![1000, 2000, 5000, 10000].includes(s.scrollback)) scroll.append(el('option', { value: String(s.scrollback), text: s.scrollback.toLocaleString('en') }));
    scroll.value = String(s.scrollback);
    scroll.addEventListener('change', () => h.change({ scrollback: Number(scroll.value) }));
    const copy = el('input', { type: 'checkbox' });
    copy.checked = s.copyOnSelect;
    copy.addEventListener('change', () => h.change({ copyOnSelect: copy.checked }));
    const meta = el('input', { type: 'checkbox' });
    meta.checked = s.optionAsMeta;
    meta.addEventListener('change', () => h.change({ optionAsMeta: meta.checked }));
    const rows: HTMLElement[] = [
      field('Scrollback', scroll, 'Lines this page keeps per terminal. tmux keeps its own.'),
      field('Copy on select', copy, 'Dragging over text copies it.'),
    ];
    if (h.apple) rows.push(field('Option as Meta', meta, 'Option+key sends Esc then the key (Alt in tmux and Emacs) instead of typing ß, ∑ and the like.'));
    rows.push(el('p', { class: 'note', text: 'Kept on your account: the desktop app and every browser on your machines use the same.' }));
    return section('Behavior', rows);
  }

  private machineSection(g: GuardReport, redraw: () => void): HTMLElement {
    const sw = el('input', { type: 'checkbox' });
    sw.checked = !!g.on;
    sw.addEventListener('change', () => void this.host.setGuard(sw.checked).then(() => redraw()));
    return section('This machine', [
      field('Usage guard', sw, "Stops a loop's turn (qv goal, Claude's /goal) when the weekly limit runs faster than the week, or is nearly out. Off by default."),
      ...(g.agents ?? []).map((a) => el('p', { class: 'guard-line', text: guardLine(a) })),
      el('p', { class: 'note', text: 'Kept by qv on this machine: every app and browser that opens it sees the same.' }),
    ]);
  }

  private browserSection(redraw: () => void): HTMLElement {
    const st = this.host.store;
    const shown = el('input', { type: 'checkbox' });
    shown.checked = st.get('quorvel.agentPeek') !== 'off';
    shown.addEventListener('change', () => {
      st.set('quorvel.agentPeek', shown.checked ? 'on' : 'off');
      this.host.cardChanged();
    });
    const corner = el('select', { class: 'settings-corner' }, CORNERS.map(([v, t]) => el('option', { value: v, text: t })));
    corner.value = CORNERS.some(([v]) => v === st.get('quorvel.agentPeekAt')) ? st.get('quorvel.agentPeekAt')! : 'top-right';
    corner.addEventListener('change', () => {
      st.set('quorvel.agentPeekAt', corner.value);
      this.host.cardChanged();
      redraw();
    });
    const ci = this.host.ci;
    let ciRow: HTMLElement | null = null;
    if (ci?.available()) {
      const t = isKorean() ? TEXTS.ko : TEXTS.en;
      const sw = el('input', { type: 'checkbox', class: 'settings-ci' });
      sw.checked = ci.on();
      sw.addEventListener('change', () => ci.set(sw.checked));
      ciRow = field(t.switch, sw, t.switchHint);
    }
    return section('This browser', [
      field('Agents in the corner', shown),
      field('Corner for Agents', corner),
      ...(ciRow ? [ciRow] : []),
      el('p', { class: 'note', text: 'Kept in this browser: which corner is in the way is this window’s business, not the account’s.' }),
    ]);
  }
}

// What the terminal page gives its settings sheet.
export interface PageParts {
  prefs: { current: TerminalSettings; change(c: Partial<TerminalSettings>): void };
  view: { fontSize(): number; setFontSize(px: number): void };
  touch: boolean;
  apple: boolean;
  prefersLight(): boolean;
  status(text: string, error?: boolean): void;
  store: { get(key: string): string | null; set(key: string, value: string): void };
  changes: Pick<ChangesTools, 'ciAvailable' | 'ciOn' | 'setCiOn'>;
  sheet(): Promise<Sheet>;
}

// The terminal page's settings sheet, drawn again after each change while it
// stays open.
export function pageSettings(p: PageParts): { open(): Promise<void> } {
  const settings = new SettingsSheet({
    settings: () => p.prefs.current,
    change: (c) => p.prefs.change(c),
    touch: p.touch,
    apple: p.apple,
    fontSize: () => p.view.fontSize(),
    setFontSize: (px) => p.view.setFontSize(px),
    prefersLight: p.prefersLight,
    guard: async () => {
      const v = await version();
      if (!v?.usageGuard) return null;
      const a = await read('/api/usage');
      return a.ok && a.data?.guard && typeof a.data.guard === 'object' ? a.data.guard : null;
    },
    setGuard: async (on) => {
      const a = await send('/api/usage/guard', 'PUT', { on });
      if (!a.ok) p.status(errorOf(a) || `HTTP ${a.status}`, true);
      return a.ok ? a.data : null;
    },
    store: p.store,
    cardChanged: () => window.dispatchEvent(new Event('quorvel:card')),
    ci: {
      available: () => p.changes.ciAvailable,
      on: () => p.changes.ciOn,
      set: (on) => p.changes.setCiOn(on),
    },
  });
  return {
    async open() {
      let shown = false;
      const s = await p.sheet();
      const draw = async () => {
        const rows = await settings.rows(() => void draw());
        if (shown && !s.isOpen) return;
        shown = true;
        s.open('Settings', rows, '');
      };
      await draw();
    },
  };
}
