// The worker changes dialog: what an orchestration worker changed in its own
// worktree, merging it into the coordinator's checkout, and asking a
// read-only agent about it.

import './changes.css';
import { errorOf, narrowed, read, send, version } from '../common/api';
import { button, el } from '../common/dom';
import {
  ask,
  askedText,
  askHint,
  diffClass,
  diffLines,
  memberLines,
  pickMessage,
  type AskAnswer,
  type FanMember,
  type PickAnswer,
} from '../lib/changes';
import type { Loose } from '../common/loose';
import type { Tree } from '../wire/orch';

interface WorkerDiff {
  tree?: string;
  name?: string;
  branch?: string;
  base?: string;
  done?: boolean;
  status?: string;
  diff?: string;
  truncated?: boolean;
  summary?: string;
  fan?: string;
  members?: FanMember[];
}

type TreeRecord = Loose<Tree>;

export interface WorkerHost {
  // goes to a window: this session's by "goto-window", another's by its page
  gotoWindow(session: string, window: number): Promise<void>;
  flash(text: string): void;
}

export class WorkerChanges {
  readonly element = el('div', { class: 'changes-backdrop hidden' });
  private readonly card = el('div', { class: 'changes-card worker-changes', role: 'dialog', 'aria-label': 'Changes' });
  private readonly title = el('h2');
  private readonly bar = el('div', { class: 'worker-bar' });
  private readonly askRow = el('div', { class: 'worker-ask hidden' });
  private readonly said = el('p', { class: 'worker-said hidden' });
  private readonly body = el('div', { class: 'worker-body' });
  private pane = '';
  private label = '';
  private seq = 0;
  private asking = false;
  private merging = false;
  private tree: TreeRecord | null = null;
  private offered = false;
  private data: WorkerDiff | null = null;

  constructor(private readonly host: WorkerHost) {
    this.card.append(
      el('div', { class: 'changes-head' }, [this.title, el('span', { class: 'spacer' }), button('×', () => this.close(), { class: 'changes-close', title: 'close' })]),
      this.bar,
      this.askRow,
      this.said,
      this.body,
    );
    this.element.append(this.card);
    this.element.addEventListener('click', (e) => {
      if (e.target === this.element) this.close();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.isOpen) {
        e.preventDefault();
        this.close();
      }
    });
  }

  get isOpen(): boolean {
    return !this.element.classList.contains('hidden');
  }

  async open(pane: string, name?: string): Promise<void> {
    this.pane = pane;
    this.label = name || pane;
    this.title.textContent = `Changes · ${this.label}`;
    this.say('');
    this.element.classList.remove('hidden');
    await this.read();
  }

  close(): void {
    this.element.classList.add('hidden');
    this.seq++;
  }

  private say(text: string, error = false): void {
    this.said.textContent = text;
    this.said.classList.toggle('hidden', !text);
    this.said.classList.toggle('error', error);
  }

  private async read(): Promise<void> {
    const mine = ++this.seq;
    this.bar.replaceChildren();
    this.askRow.classList.add('hidden');
    this.body.replaceChildren(el('p', { class: 'note', text: '…' }));
    const a = await read('/api/orch/diff', { query: { pane: this.pane } }).then(narrowed<WorkerDiff>());
    if (mine !== this.seq) return;
    if (!a.ok || !a.data) {
      this.data = null;
      const text =
        a.status === 404
          ? "This worker has no worktree of its own, or this machine's qv is older than 0.3.83."
          : a.status === 0
            ? 'Could not read its changes: no answer'
            : errorOf(a)
              ? `Could not read its changes: ${errorOf(a)}`
              : `Could not read its changes (${a.status}).`;
      this.body.replaceChildren(el('p', { class: 'worker-error error', text }));
      return;
    }
    const d = (this.data = a.data);
    if (d.name) this.title.textContent = `Changes · ${d.name}`;
    const v = await version();
    this.offered = typeof v?.worktrees === 'number' && v.worktrees >= 2;
    this.tree = null;
    if (this.offered) {
      const t = await read('/api/orch/trees');
      const trees = t.ok && Array.isArray(t.data?.trees) ? t.data!.trees! : [];
      this.tree = trees.find((x) => (d.tree ? x.id === d.tree : x.pane === this.pane)) ?? null;
    }
    if (mine !== this.seq) return;
    this.drawBar();
    this.drawAsk();
    this.drawBody();
  }

  private drawBar(): void {
    const d = this.data!;
    const fan = !!d.fan;
    const reader = this.offered && this.tree?.asker;
    const merge = button(this.merging ? 'Merging…' : fan ? 'Use this one' : 'Merge', () => void this.merge(), {
      class: 'worker-merge',
      title: fan
        ? "Merge this worker's branch into the coordinator's checkout, close the others in the fan and remove their worktrees. What it has not committed is committed first."
        : "Merge this worker's branch into the coordinator's checkout. What it has not committed is committed first.",
    });
    merge.disabled = this.merging;
    this.bar.replaceChildren(
      el('span', { class: 'worker-branch', text: `${d.branch ?? ''} from ${(d.base ?? '').slice(0, 8)}` }),
      el('span', { class: 'worker-state ' + (d.done ? 'done' : 'working'), text: d.done ? 'done' : 'working' }),
      el('span', { class: 'spacer' }),
      button('Refresh', () => void this.read()),
      reader ? button('Go to its reader', () => void this.ask(true), { title: 'An agent is already reading this worktree. Go to its window.' }) : '',
      merge,
    );
  }

  private drawAsk(): void {
    if (!this.offered) {
      this.askRow.classList.add('hidden');
      return;
    }
    const reader = this.tree?.asker;
    const field = el('input', { type: 'text', class: 'worker-question', placeholder: 'Ask about these changes · empty asks for a summary · Enter asks' });
    const go = button(this.asking ? 'Asking…' : reader ? 'Ask there' : 'Ask', () => void this.ask(false, field.value), { class: 'worker-ask-button' });
    go.disabled = this.asking;
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        void this.ask(false, field.value);
      }
    });
    this.askRow.replaceChildren(el('div', { class: 'worker-ask-line' }, [field, go]), el('p', { class: 'note worker-hint', text: askHint(this.tree?.agent, reader) }));
    this.askRow.classList.remove('hidden');
  }

  private drawBody(): void {
    const d = this.data!;
    const parts: (HTMLElement | string)[] = [];
    if (d.fan) {
      parts.push(el('h3', { class: 'worker-fan', text: `FAN · ${d.fan.toUpperCase()}` }));
      const members = el('div', { class: 'worker-members' });
      for (const m of d.members ?? []) {
        const t = memberLines(m);
        const b = button('', () => {
          if (m.id && m.id !== this.pane && m.name !== d.name) void this.openMember(m);
        }, { class: 'worker-member' + (m.name === d.name ? ' chosen' : '') });
        b.append(
          el('span', { class: 'dot ' + (m.done ? 'done' : 'working'), text: '●', title: m.done ? 'done' : 'working' }),
          el('span', { class: 'name', text: t.name }),
          el('span', { class: 'meta', text: t.who }),
          el('span', { class: 'meta', text: t.stat }),
        );
        members.append(b);
      }
      parts.push(members);
    }
    if (d.summary) parts.push(el('p', { class: 'worker-summary', text: d.summary }));
    if (d.status?.trim()) parts.push(el('h3', { text: 'Not committed' }), el('pre', { class: 'worker-status', text: d.status }));
    const { lines, cut } = diffLines(d.diff ?? '');
    if (!lines.length) parts.push(el('p', { class: 'note', text: 'No changes from where it started.' }));
    else {
      const pre = el('pre', { class: 'worker-diff' });
      // one text node per class run keeps 20,000 lines cheap to draw
      let run: string[] = [];
      let cls: string | null = null;
      const flush = () => {
        if (cls !== null && run.length) pre.append(el('span', { class: `d-${cls}`, text: run.join('\n') + '\n' }));
        run = [];
      };
      for (const l of lines) {
        const c = diffClass(l);
        if (c !== cls) {
          flush();
          cls = c;
        }
        run.push(l);
      }
      flush();
      parts.push(pre);
    }
    if (d.truncated || cut) parts.push(el('p', { class: 'note worker-longer', text: 'The diff is longer than this: qv worker diff shows all of it.' }));
    this.body.replaceChildren(...parts);
  }

  // Another member of the fan: its pane comes from the worktrees' list.
  private async openMember(m: FanMember): Promise<void> {
    const t = await read('/api/orch/trees');
    const rec = (t.ok && Array.isArray(t.data?.trees) ? t.data!.trees! : []).find((x) => x.worker === m.id);
    if (rec?.pane) await this.open(rec.pane, m.name);
    else this.say(`No window of ${m.name || m.id} here.`, true);
  }

  private async merge(): Promise<void> {
    if (this.merging || !this.data) return;
    this.merging = true;
    this.drawBar();
    const a = await send('/api/orch/pick', 'POST', { pane: this.pane, commit: true, keep: false }).then(narrowed<PickAnswer>());
    this.merging = false;
    const m = pickMessage(a.ok, a.status, a.data, !!this.data?.fan);
    if (!this.isOpen) return;
    this.say(m.text, !m.ok);
    await this.read();
  }

  private async ask(toReader: boolean, question = ''): Promise<void> {
    if (this.asking) return;
    this.asking = true;
    this.drawAsk();
    const open = this.seq;
    const stillOpen = () => this.isOpen && this.seq === open;
    const body = { tree: this.data?.tree || this.pane, question: toReader ? '' : question };
    const out = await ask({
      post: () => send('/api/orch/ask', 'POST', body).then(narrowed<AskAnswer>()),
      poll: (pane) => read('/api/orch/ask', { query: { pane } }).then(narrowed<AskAnswer>()),
      now: () => Date.now(),
      wait: (ms) => new Promise((r) => setTimeout(r, ms)),
      open: stillOpen,
      visible: () => document.visibilityState === 'visible',
      progress: (text) => this.say(text),
    });
    this.asking = false;
    if (out.kind === 'stopped' || !stillOpen()) return;
    if (out.kind === 'failed') {
      this.say(out.message, true);
      this.drawAsk();
      return;
    }
    const a = out.answer;
    this.close();
    this.host.flash(askedText(a, toReader));
    if (a.session && typeof a.window === 'number') await this.host.gotoWindow(a.session, a.window);
  }
}
