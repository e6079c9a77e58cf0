// The agent card in a corner of the terminal: the window's agents, each a
// press away. Its code comes with the first window that has two of them.

import './agent_card.css';
import { button, el } from '../common/dom';
import { type CardRow, type GraphNode } from '../lib/agentgraph';
import { age, cornerWords, isWorking, machineLine, nextCorner, readCorner, stateText } from '../lib/agentview';

export interface CardHost {
  store: { get(key: string): string | null; set(key: string, value: string): void };
  highlighted: string | null;
  // the other machines' agents were read
  readable: boolean;
  pick(n: GraphNode): void;
  redraw(): void;
}

export function drawCard(card: HTMLElement, rows: CardRow[], h: CardHost): void {
  const st = h.store;
  const stored = st.get('quorvel.agentCard');
  const open = stored ? stored === 'open' : window.innerWidth > 700;
  const corner = readCorner(st.get('quorvel.agentPeekAt'));
  const next = nextCorner(corner);
  const working = rows.filter((r) => isWorking(r.node)).length;
  const fold = button(open ? '▾' : '▸', () => {
    st.set('quorvel.agentCard', open ? 'shut' : 'open');
    h.redraw();
  }, { class: 'card-fold', title: open ? 'fold the agents' : 'show the agents' });
  fold.append(el('span', { text: ` Agents · ${rows.length}` }), working ? el('span', { class: 'card-working', text: ` ${working} working` }) : '');
  const move = button('✛', () => {
    st.set('quorvel.agentPeekAt', next);
    h.redraw();
  }, { class: 'card-move', title: `At the ${cornerWords(corner)}. Click to move it to the ${cornerWords(next)}.` });
  const now = Date.now();
  const list = open
    ? rows.map((r) => {
        const n = r.node;
        const s = stateText(n.state);
        const name = n.machineSlug ? `${n.machine || n.machineSlug} · ${n.label || n.id}` : n.label || n.id;
        const title = [`${name} · ${s.text}`, machineLine(n), n.detail ?? ''].filter(Boolean).join('\n');
        const b = button('', () => h.pick(n), {
          class: 'card-row' + (n.id === h.highlighted ? ' shown' : ''),
          title,
          'data-node': n.id,
        });
        b.style.paddingLeft = `${8 + 12 * Math.min(4, r.depth)}px`;
        b.append(
          r.depth ? el('span', { class: 'card-branch', text: '└' }) : '',
          el('span', { class: `dot tone-${s.tone}` }),
          n.machineSlug ? el('span', { class: 'machine-mark', text: '▭', title: machineLine(n) }) : '',
          el('span', { class: 'card-name', text: name }),
          el('span', { class: 'card-tag', text: r.tag }),
          el('span', { class: 'meta', text: age(n.kind === 'subagent' ? n.startedAt : n.since, now) }),
        );
        return b;
      })
    : [];
  const note =
    open && !h.readable && rows.some((r) => r.node.kind === 'pane' && r.node.coordinatorOn)
      ? el('p', { class: 'note', text: 'Agents on other machines show in the app, or on each machine\'s own page.' })
      : null;
  card.className = `agent-card corner-${corner}` + (open ? '' : ' folded');
  card.replaceChildren(el('div', { class: 'card-head' }, [fold, move]), ...list, note ?? '');
}
