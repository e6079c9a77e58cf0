// The page's half of its login (see lib/pin.ts), installed once as the page
// loads, before anything asks the share: the pin leaves the address bar, and
// goes to the origin's storage once the share has taken it with this
// browser's cookie (a page on another port may send the browser here with a
// pin of its own, which must not replace the login's); every fetch of this
// origin carries the pin, one asks for tickets while the page holds none or
// its own grow old and the answer's are kept for addresses that cannot carry
// a header, and an answer that says the login no longer stands
// sends the browser to sign in again.

import { localStore } from '../lib/clientid';
import {
  askTickets,
  ownAddress,
  PIN_HEADER,
  PIN_KEY,
  SIGNED_OUT_KEY,
  signedOutAnswer,
  signInAddress,
  signInReason,
  storedPin,
  takePin,
  TICKET_ASK,
  TICKET_HEADER,
  ticketsAnswered,
} from '../lib/pin';

// Where storage fails the pin still serves this page while it stays open.
let held: string | null = null;
let leaving = false;
// The address's pin until the share has taken it: the page's first request
// carries it (no request of its own to ask), and the others wait for that
// answer.
let candidate: string | null = null;
let confirming: Promise<void> | null = null;

function pin(): string | null {
  // read each time: a login in another tab of this origin replaces it
  return storedPin(localStore()) ?? held;
}

// The page goes where the user sent it (signing out): an answer that says
// the login no longer stands, as every answer then does, must not send it
// elsewhere in the meantime. The origin's other tabs, sent to sign in again,
// are told that this browser signed out.
export function leavePage(): void {
  leaving = true;
  try {
    localStore()?.setItem(SIGNED_OUT_KEY, '1');
  } catch {
    // their sign-in page says less
  }
}

function signInAgain(): void {
  if (leaving) return;
  leaving = true;
  location.assign(signInAddress(location.pathname + location.search, signInReason(localStore(), pin())));
}

function keep(given: string): void {
  held = given;
  try {
    localStore()?.setItem(PIN_KEY, given);
    localStore()?.setItem(SIGNED_OUT_KEY, '');
  } catch {
    // kept in memory only
  }
}

// A request that can be sent a second time: its body is no stream.
function repeatable(input: RequestInfo | URL, init?: RequestInit): boolean {
  return !(input instanceof Request) && !(typeof ReadableStream !== 'undefined' && init?.body instanceof ReadableStream);
}

function install(): void {
  const { pin: given, rest } = takePin(location.hash);
  if (location.hash.includes('qv-pin=')) history.replaceState(history.state, '', location.pathname + location.search + rest);
  const plain = window.fetch.bind(window);
  if (given && given !== pin()) candidate = given;
  const send = async (input: RequestInfo | URL, init: RequestInit | undefined, p: string | null): Promise<Response> => {
    let sent = init;
    // tickets come only with an answer to the pin
    const ask = !!p && askTickets();
    if (p) {
      const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
      headers.set(PIN_HEADER, p);
      if (ask) headers.set(TICKET_HEADER, TICKET_ASK);
      sent = { ...init, headers };
    }
    let res: Response | null = null;
    try {
      res = await plain(input, sent);
      return res;
    } finally {
      if (ask) ticketsAnswered(res?.headers.get(TICKET_HEADER) ?? null);
    }
  };
  // The pin is kept only once the share took it with this cookie (an answer
  // of 2xx); a 401 refuses it, and the request goes again with the kept pin.
  // Any other answer says nothing of it: the next request carries it again.
  const confirm = async (input: RequestInfo | URL, init: RequestInit | undefined, tried: string): Promise<Response | null> => {
    let done = () => {};
    confirming = new Promise<void>((r) => (done = r));
    try {
      const res = await send(input, init, tried);
      if (res.ok) {
        keep(tried);
        candidate = null;
        return res;
      }
      if (res.status !== 401) return res;
      candidate = null;
      return repeatable(input, init) ? null : res;
    } finally {
      confirming = null;
      done();
    }
  };
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!ownAddress(url, location.origin)) return plain(input, init);
    while (confirming) await confirming;
    if (candidate) {
      const res = await confirm(input, init, candidate);
      if (res) return res;
    }
    const res = await send(input, init, pin());
    if (signedOutAnswer(res.status, url, location.origin)) signInAgain();
    return res;
  };
}

install();
