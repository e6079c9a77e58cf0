// The page's half of its login (see lib/pin.ts), installed once as the page
// loads, before anything asks the share: the pin leaves the address bar, and
// goes to the origin's storage once the share has taken it with this
// browser's cookie (a page on another port may send the browser here with a
// pin of its own, which must not replace the login's); every fetch of this
// origin carries the pin, each answer's tickets are kept for addresses that
// cannot carry a header, and an answer that says the login no longer stands
// sends the browser to sign in again.

import { localStore } from '../lib/clientid';
import { noteTicket, ownAddress, PIN_HEADER, PIN_KEY, signedOutAnswer, storedPin, takePin, TICKET_HEADER } from '../lib/pin';

// Where storage fails the pin still serves this page while it stays open.
let held: string | null = null;
let leaving = false;
// The address's pin while the share is asked about it: requests wait for it.
let confirming: Promise<void> | null = null;

function pin(): string | null {
  // read each time: a login in another tab of this origin replaces it
  return storedPin(localStore()) ?? held;
}

function signInAgain(): void {
  if (leaving) return;
  leaving = true;
  location.assign('/login?next=' + encodeURIComponent(location.pathname + location.search));
}

// Keeps the address's pin only when the share takes it with this cookie.
async function confirm(plain: typeof window.fetch, given: string): Promise<void> {
  try {
    const res = await plain('/api/version', { headers: { [PIN_HEADER]: given }, cache: 'no-store' });
    if (!res.ok) return;
    noteTicket(res.headers.get(TICKET_HEADER));
    held = given;
    try {
      localStore()?.setItem(PIN_KEY, given);
    } catch {
      // kept in memory only
    }
  } catch {
    // not confirmed: the kept pin stays
  }
}

function install(): void {
  const { pin: given, rest } = takePin(location.hash);
  if (location.hash.includes('qv-pin=')) history.replaceState(history.state, '', location.pathname + location.search + rest);
  const plain = window.fetch.bind(window);
  if (given && given !== pin())
    confirming = confirm(plain, given).finally(() => {
      confirming = null;
    });
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!ownAddress(url, location.origin)) return plain(input, init);
    if (confirming) await confirming;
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
