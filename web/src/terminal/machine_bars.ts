// What the machine views draw only once an answer calls for it: the usage
// guard chip of a guard that is on, and the hooks bar offering an agent's
// hooks with its install. machine.ts reads the answers and decides.

import { errorOf, narrowed, send } from '../common/api';
import { button, el, isKorean } from '../common/dom';
import { readHooksSeen, type Guard, type InstallAnswer } from '../lib/machine';
import { guardChip, HOOKS_TEXT, hooksInstalled } from '../lib/machinebars';

export function drawGuard(chip: HTMLElement, guard: Guard): void {
  const c = guardChip(guard);
  chip.classList.toggle('hidden', !c);
  if (c) {
    chip.textContent = c.text;
    chip.title = c.title;
  }
}

// The bar offers the hooks of `offer.agent`; what the user chose is kept
// under `key` of the store.
export function offerHooks(
  bar: HTMLElement,
  offer: { agent: string; state: string },
  store: { get(key: string): string | null; set(key: string, value: string): void },
  key: string,
): void {
  const t = isKorean() ? HOOKS_TEXT.ko : HOOKS_TEXT.en;
  const remember = (patch: { never?: boolean }) => {
    const cur = readHooksSeen(store.get(key));
    store.set(key, JSON.stringify({ seen: { ...cur.seen, [offer.agent]: offer.state }, never: patch.never ?? cur.never ?? false }));
    bar.classList.add('hidden');
  };
  const text = el('span', { class: 'hooks-text', text: t.head });
  const install = button(t.install, async () => {
    bar.dataset.busy = '1';
    text.textContent = t.installing;
    install.disabled = true;
    const r = await send('/api/hooks/install', 'POST', { agents: [offer.agent] }, { timeoutMs: 30000 }).then(narrowed<InstallAnswer>());
    const why = r.data?.results?.find((x) => x && typeof x.error === 'string' && x.error)?.error || (!r.ok ? errorOf(r) || `HTTP ${r.status}` : '');
    install.disabled = false;
    if (why) {
      text.textContent = `Could not install hooks: ${why}`;
      delete bar.dataset.busy;
      return;
    }
    bar.replaceChildren(el('span', { class: 'hooks-text', text: hooksInstalled(offer.agent) }));
    setTimeout(() => {
      delete bar.dataset.busy;
      bar.classList.add('hidden');
    }, 9000);
  });
  bar.dataset.agent = offer.agent;
  bar.replaceChildren(text, install, button(t.never, () => remember({ never: true })), button(t.close, () => remember({})));
  bar.classList.remove('hidden');
}
