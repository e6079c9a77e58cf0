// What the terminal page settles before the rest of its code runs: its
// configuration, this browser's client id and the terminal's socket, whose
// token is asked for at once so that its answer comes while the rest of the
// code (xterm's above all) is still starting; and the code of the layout the
// page opens with, asked for beside it, which the page is built around.

import { coarsePointer, viewportWidth } from '../common/dom';
import { clientId, localStore } from '../lib/clientid';
import { readConfig } from '../lib/config';
import { openEarly, socketURL } from './connection';

export const config = readConfig((window as { QUORVEL?: unknown }).QUORVEL);
export const store = localStore();
export const client = clientId(store);

openEarly(socketURL(location, config.session, client));

// The desk layout: wide pages whose multiplexer offers actions. Its code
// comes only to such a page.
// The viewport's width as the page opens, read before the page is built: a
// read of it later makes the browser lay out the half-built page, and again
// once it is whole.
export const openedWidth = viewportWidth();
export const deskMode = (config.actions ?? []).length > 0 && window.innerWidth > 700 && !coarsePointer();
export const deskCode = deskMode ? import('./desk').then(({ Desk }) => Desk) : Promise.resolve(null);
// So does the key bar's, where it shows as the page opens: the terminal is
// fitted once, not again as the bar comes. A finger's gestures come with it
// (a touch screen opens with the bar).
const barParam = new URLSearchParams(location.search).get('bar');
export const barShown = barParam === '1' ? true : barParam === '0' ? false : coarsePointer();
export const barCode = barShown ? import('./keybar').then(({ KeyBar, touchGestures }) => ({ KeyBar, touchGestures })) : null;
