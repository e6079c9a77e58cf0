// The one-line field that gives an adopted agent its role, in the agent graph
// and in the desk's sidebar: Enter saves, Escape or leaving the field skips.

import { errorOf, send } from '../common/api';
import { el } from '../common/dom';
import { outcome, roleToSave } from '../lib/agentview';

export interface RoleFieldHost {
  // "<name>'s role was not set: …" as a note, or what was done as a flash
  report(text: string, failure: boolean): void;
  // after a role was sent (read the agents again), and when the field goes
  done(sent: boolean): void;
}

// Puts the field in place of `where` and focuses it; `where` comes back when
// the field goes.
export function openRoleField(where: HTMLElement, pane: string, name: string, old: string | undefined, host: RoleFieldHost): HTMLInputElement {
  const input = el('input', { class: 'role-field', maxlength: '120', placeholder: `Role for ${name} — Enter to save, Esc to skip`, value: old ?? '' });
  const took = Date.now();
  let done = false;
  const finish = async (save: boolean) => {
    if (done) return;
    done = true;
    input.replaceWith(where);
    const role = save ? roleToSave(input.value, old) : null;
    if (role === null) return host.done(false);
    const a = await send('/api/orch/about', 'POST', { pane, about: role }, { timeoutMs: 70000 });
    const r = outcome(a.status, errorOf(a) || undefined);
    if (r !== 'done') host.report(`${name}'s role was not set: ${r}`, true);
    else host.report(role ? `${name}: ${role}` : `${name} has no role now`, false);
    host.done(true);
  };
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') void finish(true);
    else if (e.key === 'Escape') void finish(false);
  });
  // pointer presses in the field are the field's, not a row's or the graph's
  // (nor a link's around it)
  for (const ev of ['pointerdown', 'mousedown', 'dblclick']) input.addEventListener(ev, (e) => e.stopPropagation());
  input.addEventListener('click', (e) => {
    e.stopPropagation();
    if (input.closest('a')) e.preventDefault();
  });
  input.addEventListener('blur', () => {
    // a blur right after it opened (the click that opened it) takes the focus back
    if (Date.now() - took < 400) setTimeout(() => input.focus(), 0);
    else void finish(false);
  });
  where.replaceWith(input);
  input.focus();
  return input;
}
