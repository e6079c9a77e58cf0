// first: the login's pin leaves the address bar before anything reads it
import '../common/auth';
import '../common/page_style';
import { accountButton } from '../common/account';
import { errorOf, narrowed, read, send } from '../common/api';
import { addStyle, button, el, registerServiceWorker } from '../common/dom';
import { plural } from '../lib/words';
import { readConfig } from '../lib/config';
import { sessionMeta, type SessionInfo } from '../lib/format';
import sessionsStyle from './sessions.css?inline';

// its own rules come with its code: the terminal page's first visit never takes them
addStyle(sessionsStyle);

const NAME = /^[A-Za-z0-9_-]{1,64}$/;
const config = readConfig((window as { QUORVEL?: unknown }).QUORVEL);
const app = document.getElementById('app')!;

const list = el('ul', { class: 'session-list' });
const listNote = el('p', { class: 'note' });
const input = el('input', {
  type: 'text',
  name: 'name',
  pattern: '[A-Za-z0-9_-]{1,64}',
  maxlength: '64',
  placeholder: 'new session name',
  autocomplete: 'off',
  autocapitalize: 'off',
  spellcheck: 'false',
  required: '',
});
const formError = el('p', { class: 'error' });
const form = el('form', { class: 'new-session' }, [input, el('button', { type: 'submit', text: 'open' }), formError]);

app.append(
  el('header', { class: 'bar' }, [el('h1', { text: 'sessions' }), accountButton(config)]),
  list,
  listNote,
  form,
);

function row(s: SessionInfo): HTMLElement {
  const link = el('a', { href: '/s/' + encodeURIComponent(s.name), class: 'session-link' }, [
    s.icon && /^[a-z0-9-]{1,64}$/i.test(s.icon) ? el('img', { class: 'cmd-icon', src: `/icons/${s.icon}.svg`, alt: '' }) : null,
    el('span', { class: 'session-name', text: s.name }),
    el('span', { class: 'meta', text: sessionMeta(s, Date.now()) }),
  ]);
  const attached = typeof s.attached === 'number' && s.attached > 0
    ? el('span', { class: 'attached', title: `${plural(s.attached, 'client')} attached`, text: '●' })
    : null;
  const close = button(
    '✕',
    async () => {
      // the confirmation's code comes with the first close
      const { confirmAndClose } = await import('../common/close');
      const r = await confirmAndClose({ kind: 'session', name: s.name, session: s.name, ownClients: 0, windowCount: s.windows });
      if (r.kind === 'failed') formError.textContent = `could not close: ${r.message}`;
      void refresh();
    },
    { class: 'close', title: 'Close session' },
  );
  return el('li', { class: 'session-row' }, [link, attached, close]);
}

async function refresh(): Promise<void> {
  const a = await read('/api/sessions').then(narrowed<SessionInfo[]>());
  if (!a.ok || !Array.isArray(a.data)) {
    list.replaceChildren();
    listNote.className = 'note error';
    listNote.textContent = `Could not list sessions: ${errorOf(a) || (a.status ? `status ${a.status}` : 'no answer')}`;
    return;
  }
  const sessions = a.data.filter((s) => s && typeof s.name === 'string');
  list.replaceChildren(...sessions.map(row));
  listNote.className = 'note';
  listNote.textContent = sessions.length ? '' : 'No sessions yet.';
}

form.addEventListener('submit', async (e) => {
  e.preventDefault();
  const name = input.value.trim();
  if (!NAME.test(name)) {
    formError.textContent = 'name must match [A-Za-z0-9_-]{1,64}';
    return;
  }
  formError.textContent = '';
  const a = await send('/api/sessions', 'POST', { name });
  if (a.ok) {
    location.href = '/s/' + encodeURIComponent(name);
    return;
  }
  formError.textContent = errorOf(a) || 'could not make that session';
});

registerServiceWorker();
void refresh();
setInterval(() => void refresh(), 5000);
