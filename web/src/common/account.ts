// The account button and menu shared by the pages.

import type { PageConfig } from '../lib/config';
import { leavePage } from './auth';
import { button, el } from './dom';
import { icon } from './icons';

export function signOutForm(): void {
  if (!window.confirm('Sign out of this machine in this browser?')) return;
  const f = el('form', { method: 'post', action: '/logout' });
  f.style.display = 'none';
  document.body.append(f);
  leavePage();
  f.submit();
}

export function accountButton(config: PageConfig): HTMLElement | null {
  const who = typeof config.account?.who === 'string' ? config.account.who : '';
  if (!who && !config.signOut) return null;
  const face = el('span', { class: 'avatar' }, [who ? who.slice(0, 1).toUpperCase() : icon('person')]);
  const picture = config.account?.picture;
  if (typeof picture === 'string' && picture.startsWith('https://')) {
    const img = el('img', { src: picture, alt: '', referrerpolicy: 'no-referrer' });
    img.addEventListener('error', () => img.replaceWith(document.createTextNode(who.slice(0, 1).toUpperCase())));
    face.textContent = '';
    face.append(img);
  }
  const menu = el('div', { class: 'menu hidden' }, [
    who ? el('div', { class: 'menu-who', text: who }) : null,
    config.signOut ? button('sign out', signOutForm) : null,
  ]);
  const wrap = el('div', { class: 'account' }, [button('', () => menu.classList.toggle('hidden'), { title: who || 'account' }), menu]);
  (wrap.firstChild as HTMLElement).append(face);
  return wrap;
}
