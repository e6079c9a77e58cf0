// What the terminal page settles before the rest of its code runs: its
// configuration, this browser's client id and the terminal's socket, whose
// token is asked for at once so that its answer comes while the rest of the
// code (xterm's above all) is still starting.

import { clientId, localStore } from '../lib/clientid';
import { readConfig } from '../lib/config';
import { openEarly, socketURL } from './connection';

export const config = readConfig((window as { QUORVEL?: unknown }).QUORVEL);
export const store = localStore();
export const client = clientId(store);

openEarly(socketURL(location, config.session, client));
