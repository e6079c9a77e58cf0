// The page's half of its login (see lib/pin.ts), installed once as the page
// loads, before anything asks the share: the pin leaves the address bar for
// the origin's storage, every fetch of this origin carries it, each answer's
// ticket is kept for addresses that cannot carry a header, and an answer that
// says the login no longer stands sends the browser to sign in again.

import { localStore } from '../lib/clientid';
import { noteTicket, ownAddress, PIN_HEADER, PIN_KEY, signedOutAnswer, storedPin, takePin, TICKET_HEADER } from '../lib/pin';

// Where storage fails the pin still serves this page while it stays open.
let held: string | null = null;
let leaving = false;

function pin(): string | null {
  // read each time: a login in another tab of this origin replaces it
  return storedPin(localStore()) ?? held;
}

function signInAgain(): void {
  if (leaving) return;
  leaving = true;
  location.assign('/login?next=' + encodeURIComponent(location.pathname + location.search));
}

function install(): void {
  const { pin: given, rest } = takePin(location.hash);
  if (given) {
    held = given;
    try {
      localStore()?.setItem(PIN_KEY, given);
    } catch {
      // kept in memory only
    }
  }
  if (location.hash.includes('qv-pin=')) history.replaceState(history.state, '', location.pathname + location.search + rest);
  const plain = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!ownAddress(url, location.origin)) return plain(input, init);
    const p = pin();
    let sent = init;
    if (p) {
      const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
      headers.set(PIN_HEADER, p);
      sent = { ...init, headers };
    }
    const res = await plain(input, sent);
    noteTicket(res.headers.get(TICKET_HEADER));
    if (signedOutAnswer(res.status, url, location.origin)) signInAgain();
    return res;
  };
}

install();
