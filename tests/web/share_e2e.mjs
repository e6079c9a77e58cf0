// The web front end to end: a real share (our qv-dev, ttyd and tmux on a
// private server) serving the built pages to Debian's chromium.
//
//   node tests/web/share_e2e.mjs <part> --bin <build/bin>
//
// Parts: "terminal" (login, typing, sizes, links, text safety, clipboard, the
// key bar on a touch screen, a dropped network and a disconnect) and
// "sessions" (the sessions page; skipped with exit code 77 while the share has
// no sessions routes) and "scroll" (scrolling back with the wheel and a finger,
// wheel reports to a program that tracks the mouse, window swipes) and
// "restart" (a page kept signed in and typing through `qv restart`) and
// "signin" (the cookies a page on another port sets, and what the sign-in
// page then says, as after a sign-out in another tab). On a
// failure a screenshot is kept in the test's temporary folder, whose path is
// printed.

import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Share } from './share_process.mjs';
import { checker, finish, sleep } from './checks.mjs';

const SKIP = 77;
const root = new URL('../../', import.meta.url).pathname;
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

const argv = process.argv.slice(2);
const part = argv[0];
const bin = argv[argv.indexOf('--bin') + 1];
if (!['terminal', 'sessions', 'scroll', 'restart', 'signin'].includes(part) || argv.indexOf('--bin') < 0 || !bin) {
  console.error('usage: share_e2e.mjs terminal|sessions|scroll|restart|signin --bin <build/bin>');
  process.exit(2);
}

const tmp = mkdtempSync(join(tmpdir(), `qv-web-e2e-${part}-`));
const token = 'e2e' + Math.random().toString(16).slice(2).padEnd(13, '0');
const share = new Share({ bin, dist: join(root, 'web/dist'), dir: tmp, token });
let browser;
let current = null; // the page a failure's screenshot shows
const failures = [];

const check = checker(failures, tmp, () => current);

async function poll(fn, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const v = await fn();
    if (v) return v;
  }
  return null;
}

// The terminal's rows as text (the renderer draws spaces as no-break spaces).
const rowsOf = (tab) =>
  tab.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].map((d) => (d.textContent ?? '').replace(/\u00a0/g, ' ')));

// Waits until a row satisfies `test` (a RegExp over one row); the match.
async function row(tab, test, ms = 20000) {
  return poll(async () => {
    for (const r of await rowsOf(tab)) {
      const m = r.match(test);
      if (m) return m;
    }
    return null;
  }, ms);
}

async function rowCheck(tab, what, test, ms) {
  const m = await row(tab, test, ms);
  await check(what, !!m, `rows ${JSON.stringify(await rowsOf(tab).catch(() => []))}`);
  return m;
}

// Every terminal socket a page opens, with what it sent and received.
function watchSockets(tab) {
  const sockets = [];
  tab.sockets = sockets;
  tab.on('websocket', (ws) => {
    if (!new URL(ws.url()).pathname.endsWith('/ws')) return;
    const s = { url: ws.url(), sent: [], output: 0, closed: false };
    sockets.push(s);
    ws.on('framesent', (f) => s.sent.push(typeof f.payload === 'string' ? f.payload : f.payload.toString('utf8')));
    ws.on('framereceived', (f) => {
      const p = typeof f.payload === 'string' ? Buffer.from(f.payload) : f.payload;
      if (p[0] === 0x30) s.output += p.length - 1;
    });
    ws.on('close', () => (s.closed = true));
  });
  return sockets;
}

function lastResize(socket) {
  for (let i = socket.sent.length - 1; i >= 0; i--) {
    const m = socket.sent[i].match(/^1(\{.*\})$/);
    if (m) return JSON.parse(m[1]);
  }
  return null;
}

async function typeLine(tab, text) {
  await tab.keyboard.type(text);
  await tab.keyboard.press('Enter');
}

// Waits until the page's socket is open and the shell has drawn something.
// `n`: how many sockets the page must have opened by then.
async function connected(tab, sockets, n = 1) {
  return poll(() => sockets.slice(n - 1).find((s) => !s.closed && s.output > 0));
}

const statusText = (tab) => tab.textContent('.status');

// The focused terminal's cursor is drawn, and blinks (`blinks`) or not.
async function cursorBlinks(tab, blinks, what) {
  const cursor = () => tab.evaluate(() => document.querySelector('.xterm-rows .xterm-cursor')?.className ?? null);
  const got = await poll(async () => {
    const c = await cursor();
    return c !== null && c.includes('xterm-cursor-blink') === blinks ? c : null;
  }, 5000);
  await check(what, !!got, `cursor ${JSON.stringify(await cursor())}`);
}

// Every content security policy violation that a page of a watched context
// reports; the share's policy must let its own pages do all they do.
const violations = [];
async function watchPolicy(ctx) {
  await ctx.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`));
  });
  ctx.on('console', (m) => {
    if (m.type() === 'error' && /policy violation|Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  return ctx;
}

// A client that holds nothing but the login cookie, as a page on another
// port of this host receives it: the status of an upgrade to a socket.
function socketStatus(url, headers) {
  return new Promise((resolve) => {
    const req = httpRequest(url, {
      headers: { connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13', 'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==', 'sec-websocket-protocol': 'tty', ...headers },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', (e) => resolve(String(e)));
    req.setTimeout(10000, () => req.destroy(new Error('no answer')));
    req.end();
  });
}

// Signs the page out from its account menu, as a user does, and waits for
// the page the sign-out shows.
async function signOut(tab) {
  tab.once('dialog', (d) => void d.accept());
  // the desk keeps the account in its sidebar's foot
  if (await tab.isVisible('.desk-title')) {
    await tab.waitForSelector('.desk-side .account', { state: 'attached', timeout: 10000 });
    if (await tab.isHidden('.desk-side .account')) await tab.click('.side-toggle');
  }
  await tab.click('.account > button');
  await Promise.all([tab.waitForNavigation(), tab.locator('.account .menu button', { hasText: 'sign out' }).click()]);
}

// What the page keeps of its login: the pin in its origin's storage.
const pinOf = (tab) => tab.evaluate(() => localStorage.getItem('quorvel.pin'));

async function launch() {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// ---- terminal ----

async function terminalPart(base) {
  // A browser without the cookie gets the login page, and the form lets it in.
  const formCtx = await watchPolicy(await browser.newContext({ viewport: { width: 900, height: 600 } }));
  let tab = (current = await formCtx.newPage());
  const refused = await tab.goto(`${base}/s/work`);
  await check('without the cookie the terminal page answers the login page', refused.status() === 401 &&
    (await tab.isVisible('form[action="/login"] input[name="token"][type="password"]')), `status ${refused.status()}`);
  const loginPolicy = (await refused.allHeaders())['content-security-policy'] ?? '';
  await check('the login page carries its content security policy', loginPolicy.includes("default-src 'none'"), loginPolicy);
  await check('and is drawn with its style under it', (await tab.evaluate(() => getComputedStyle(document.body).backgroundColor)) === 'rgb(11, 13, 18)');
  const loginName = [await tab.title(), await tab.textContent('form[action="/login"] h1')];
  await check('the login page is titled with the product\'s name', loginName.every((t) => t === 'quorvel'), JSON.stringify(loginName));
  await tab.fill('input[name="token"]', 'not-the-token');
  await Promise.all([tab.waitForNavigation(), tab.click('form[action="/login"] [type="submit"]')]);
  await check('a wrong token is refused with its message', ((await tab.textContent('.error').catch(() => '')) ?? '').includes('That token was not accepted.'));
  await tab.fill('input[name="token"]', token);
  await Promise.all([tab.waitForNavigation(), tab.click('form[action="/login"] [type="submit"]')]);
  await check('the right token leads back to the page asked for', new URL(tab.url()).pathname === '/s/work', tab.url());
  // Kept once the share has taken it with the page's first request, which a
  // loaded machine answers later than the page loads.
  await tab.waitForFunction(() => /^[0-9a-f]{32}$/.test(localStorage.getItem('quorvel.pin') ?? ''), null, { timeout: 15000 }).catch(() => {});
  await check('the login\'s pin leaves the address bar for the page\'s storage', !tab.url().includes('#') && /^[0-9a-f]{32}$/.test((await pinOf(tab)) ?? ''), tab.url());
  const formSockets = watchSockets(tab);
  const signedIn = await tab.reload();
  const pagePolicy = (await signedIn.allHeaders())['content-security-policy'] ?? '';
  await check('the terminal page carries its content security policy', pagePolicy.includes("script-src 'self' 'sha256-"), pagePolicy);
  await check('the signed-in page opens the terminal', !!(await connected(tab, formSockets)), JSON.stringify(formSockets.map((s) => [s.url, s.output, s.closed])));

  // Another cookie of the same name for this host (another port's share, a
  // longer path) comes first in what the browser sends: the login still holds.
  await formCtx.addCookies([{ name: 'quorvel_auth', value: '4102444800000.other-share.x', domain: new URL(base).hostname, path: '/api', httpOnly: true }]);
  await tab.reload();
  const shadowed = await tab.evaluate(async () => (await fetch('/api/version', { credentials: 'same-origin', cache: 'no-store' })).status);
  await check('a shadowing cookie of the same name does not sign the page out', shadowed === 200, `status ${shadowed}`);

  // A page whose origin lost its pin (storage cleared, or a login from before
  // pins) is sent to sign in again, once, with a note saying so.
  const pin = await pinOf(tab);
  await tab.evaluate(() => localStorage.removeItem('quorvel.pin'));
  await tab.reload();
  await tab.waitForURL((u) => u.pathname === '/login', { timeout: 15000 }).catch(() => {});
  await check('a page without its pin asks to sign in again', new URL(tab.url()).pathname === '/login' &&
    ((await tab.textContent('.note').catch(() => '')) ?? '').includes('Sign in again in this browser.'), tab.url());
  await tab.fill('input[name="token"]', token);
  await Promise.all([tab.waitForNavigation(), tab.click('form[action="/login"] [type="submit"]')]);
  await tab.waitForSelector('.xterm', { timeout: 15000 }).catch(() => {});
  await check('and signing in brings it back to its page with a new pin', new URL(tab.url()).pathname === '/s/work' && !!(await pinOf(tab)) && (await pinOf(tab)) !== pin, tab.url());

  // Signing out ends the cookie: a copy kept from before is refused.
  const signedOut = (await formCtx.cookies(base)).find((c) => c.name === 'quorvel_auth' && c.path === '/');
  await signOut(tab);
  await check('signing out shows the login page with its note', ((await tab.textContent('.note').catch(() => '')) ?? '').includes('Signed out in this browser.'));
  const replayed = await fetch(`${base}/api/version`, { headers: { cookie: `quorvel_auth=${signedOut?.value}` } });
  await check('the cookie from before signing out is refused', !!signedOut && replayed.status === 401, `status ${replayed.status}`);
  await formCtx.close();

  // The join link: the key leaves the address and a cookie stays.
  const ctx = await watchPolicy(await browser.newContext({ viewport: { width: 1000, height: 640 } }));
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
  tab = current = await ctx.newPage();
  const errors = [];
  tab.on('pageerror', (e) => errors.push(String(e)));
  const sockets = watchSockets(tab);
  await tab.goto(`${base}/?k=${token}`);
  await check('the join link lands on the terminal page without the key', new URL(tab.url()).pathname === '/' && !tab.url().includes('k='), tab.url());
  const cookie = (await ctx.cookies(base)).find((c) => c.name === 'quorvel_auth');
  await check('the join link leaves the login cookie', !!cookie && cookie.httpOnly, JSON.stringify(cookie));
  const first = await connected(tab, sockets);
  await check('the terminal socket opens and the shell draws', !!first, share.log());
  const client = await tab.evaluate(() => localStorage.getItem('quorvel.client'));
  const asked = first ? new URL(first.url) : null;
  await check('the socket names the default session and the client, with a ticket', !!asked && asked.pathname === '/ws' &&
    asked.searchParams.get('session') === 'work' && asked.searchParams.get('client') === client && /^socket\.\d+\.[\w-]+$/.test(asked.searchParams.get('qvt') ?? ''), first?.url);

  // The cookie alone, replayed by a client on another port of this host: the
  // pages open, the API, the terminal's token and the terminal socket do not.
  const alone = { cookie: `quorvel_auth=${cookie?.value}` };
  const replay = {
    page: (await fetch(`${base}/`, { headers: alone })).status,
    version: (await fetch(`${base}/api/version`, { headers: alone })).status,
    windows: (await fetch(`${base}/api/windows?session=work`, { headers: alone })).status,
    token: (await fetch(`${base}/token`, { headers: alone })).status,
    socket: await socketStatus(`${base}/ws?session=work`, { ...alone, origin: base }),
    withTicket: await socketStatus(`${base}/ws?session=work&qvt=${asked?.searchParams.get('qvt')}`, { origin: base }),
  };
  await check('the cookie alone opens the page but no API, token or socket',
    replay.page === 200 && replay.version === 401 && replay.windows === 401 && replay.token === 401 && replay.socket === 401 && replay.withTicket === 401, JSON.stringify(replay));
  const withPin = await fetch(`${base}/api/version`, { headers: { ...alone, 'x-quorvel-pin': (await pinOf(tab)) ?? '' } });
  await check('with the page\'s pin the same cookie opens the API', withPin.status === 200, `status ${withPin.status}`);

  // A second tab of the same origin shares the login and its pin.
  const second = await ctx.newPage();
  const secondSockets = watchSockets(second);
  await second.goto(`${base}/s/work`);
  await check('a second tab of the origin opens the terminal too', !!(await connected(second, secondSockets)), JSON.stringify(secondSockets.map((s) => [s.url, s.output, s.closed])));
  await second.close();

  // A page on another port may send the browser here with a pin of its own:
  // the share refuses it, so the page keeps the login's pin and works on.
  const kept = await pinOf(tab);
  const lured = await ctx.newPage();
  const luredSockets = watchSockets(lured);
  await lured.goto(`${base}/#qv-pin=${'0'.repeat(32)}`);
  const luredOpen = !!(await connected(lured, luredSockets));
  await check('a pin in the address that the share refuses is not taken',
    luredOpen && (await pinOf(lured)) === kept && !lured.url().includes('qv-pin') && new URL(lured.url()).pathname === '/',
    JSON.stringify({ luredOpen, url: lured.url(), pin: await pinOf(lured), kept }));
  await lured.close();
  const listed = await share.api('GET', '/api/clients');
  const mine = (listed.json ?? []).find((c) => c.client === client);
  await check('the share lists the page as a client of the default session', mine?.session === 'work', listed.text);

  // Typing reaches the shell in tmux and its output is drawn.
  await tab.click('.xterm');
  await typeLine(tab, 'echo e2e-$((6*7))');
  await rowCheck(tab, 'typed input runs in the pane and its output is drawn', /^e2e-42\s*$/);

  // The cursor blinks as the settings say (on by default), whatever tmux's
  // DECRST 12 at every attach, or a program's DECSET or DECRST 12, asks.
  await cursorBlinks(tab, true, 'the cursor blinks as the settings say, though tmux asked for a steady one at attach');
  await typeLine(tab, "printf '\\033[?12l'; echo steady-$((2*3))");
  await rowCheck(tab, 'a program asks for a steady cursor', /^steady-6\s*$/);
  await cursorBlinks(tab, true, 'and the cursor still blinks');
  // (a browser of its own: the settings are the origin's)
  const stillCtx = await watchPolicy(await browser.newContext({ viewport: { width: 1000, height: 640 } }));
  const still = await stillCtx.newPage();
  await still.addInitScript(() => localStorage.setItem('quorvel.settings', JSON.stringify({ cursorBlink: false })));
  const stillSockets = watchSockets(still);
  await still.goto(`${base}/s/work?k=${token}`);
  await connected(still, stillSockets);
  await still.click('.xterm');
  // (as tmux's "cvvis" does, with the cursor shown in the same sequence)
  await typeLine(still, "printf '\\033[?12;25h'; echo blinking-$((3*3))");
  await rowCheck(still, 'with blinking off in the settings a program asks for a blinking cursor', /^blinking-9\s*$/);
  await cursorBlinks(still, false, 'and the cursor holds still');
  await stillCtx.close();

  // The title names the session and the machine (after the window's name,
  // once the share lists windows).
  const host = (await share.api('GET', '/api/version')).json?.hostname;
  await tab.waitForFunction((h) => document.title.endsWith(`work · ${h}`), host, { timeout: 10000 }).then(
    () => check('the page title names the session and the host', true),
    async () => check('the page title names the session and the host', false, `${JSON.stringify(await tab.title())}, host ${host}`));

  // Sizes: the page's size is the terminal's inside tmux.
  const status = share.tmux('show-options', '-gv', 'status').out;
  const statusLines = status === 'off' ? 0 : status === 'on' ? 1 : Number(status);
  const paneSize = async (what) => {
    const s = sockets.at(-1);
    const want = lastResize(s);
    // tmux takes the new size a moment after the page sends it
    let got = null;
    for (const end = Date.now() + 20000; Date.now() < end; ) {
      await typeLine(tab, 'clear; echo "size=$(stty size)"');
      const m = await row(tab, /^size=(\d+) (\d+)/, 5000);
      got = m ? { rows: Number(m[1]), columns: Number(m[2]) } : null;
      if (got && want && got.columns === want.columns && got.rows === want.rows - statusLines) break;
      await sleep(200);
    }
    await check(`${what}: stty size inside is the page's size`, !!want && !!got && got.columns === want.columns && got.rows === want.rows - statusLines,
      `sent ${JSON.stringify(want)}, stty ${JSON.stringify(got)}, status lines ${statusLines}`);
    const clients = share.tmux('list-clients', '-F', '#{client_width} #{client_height}').out.split('\n');
    await check(`${what}: tmux's client has the page's size`, !!want && clients.includes(`${want.columns} ${want.rows}`), `${clients} vs ${JSON.stringify(want)}`);
    return want;
  };
  const before = await paneSize('at start');
  await tab.setViewportSize({ width: 700, height: 430 });
  const resized = await poll(() => {
    const r = lastResize(sockets.at(-1));
    return r && before && r.columns < before.columns && r.rows < before.rows && r;
  });
  await check('a smaller page sends a smaller size', !!resized, JSON.stringify(lastResize(sockets.at(-1))));
  await paneSize('after a resize');
  await tab.setViewportSize({ width: 1000, height: 640 });

  // Program text is drawn as text, never read as HTML.
  await typeLine(tab, `clear; printf '%s\\n' '<img src=x onerror="window.__pwned=1"><b id=inj>bold</b>'`);
  await rowCheck(tab, 'markup printed by a program shows as its characters', /^<img src=x onerror="window.__pwned=1"><b id=inj>bold<\/b>/);
  const injected = await tab.evaluate(() => ({
    img: !!document.querySelector('.xterm img, img[src="x"]'),
    b: !!document.getElementById('inj'),
    pwned: (window).__pwned !== undefined,
  }));
  await check('no element was made from it and no script ran', !injected.img && !injected.b && !injected.pwned, JSON.stringify(injected));

  // Links: only http(s) is followed.
  await links(tab, ctx, base);

  // A program sets the clipboard (OSC 52, passed on by tmux).
  await typeLine(tab, `clear; printf '\\033]52;c;%s\\a' "$(printf e2e-clip | base64)"`);
  const clip = await poll(() => tab.evaluate(() => navigator.clipboard.readText().catch(() => '')).then((t) => t === 'e2e-clip' && t));
  await check('OSC 52 from the pane sets the clipboard', !!clip);

  // A lost network: the page reconnects by itself and typing works again.
  const n = sockets.length;
  const dropped = share.cut();
  await check("the page's connections to the share could be cut", dropped > 0, 'ss -K cut nothing');
  const again = await connected(tab, sockets, n + 1);
  await check('after the network drops the page reconnects', !!again, `${sockets.length} sockets, status ${await statusText(tab)}`);
  // the same address but for its ticket, which may be a newer one
  const plain = (url) => {
    const u = new URL(url);
    u.searchParams.delete('qvt');
    return u.href;
  };
  await check('the new socket is for the same client', !!again && !!first && plain(again.url) === plain(first.url), again?.url);
  await typeLine(tab, 'echo back-$((2*3))');
  await rowCheck(tab, 'typing works after reconnecting', /^back-6\s*$/);
  const afterDrop = await poll(async () => {
    const l = await share.api('GET', '/api/clients');
    return Array.isArray(l.json) && l.json.length === 1 && l.json[0].client === client && l.json[0].id !== mine?.id && l.json;
  });
  await check('the share lists only the new socket', !!afterDrop, JSON.stringify(afterDrop));

  // Offline: the page waits for the network and connects once it is back.
  await ctx.setOffline(true);
  const m = sockets.length;
  share.cut();
  await tab.waitForFunction(() => document.querySelector('.status')?.textContent === 'offline', null, { timeout: 20000 }).then(
    () => check('a drop while offline says "offline"', true),
    async () => check('a drop while offline says "offline"', false, await statusText(tab)));
  const card = (await tab.textContent('.down-card p').catch(() => '')) ?? '';
  await check('and shows the network card', card.startsWith('This device is offline.'), JSON.stringify(card));
  await sleep(1000); // a retry would come after 400 ms
  await check('nothing is tried while offline', sockets.length === m, `${sockets.length - m} new sockets`);
  await ctx.setOffline(false);
  await check('back online the page connects at once', !!(await connected(tab, sockets, m + 1)), `status ${await statusText(tab)}`);
  await check('and hides the card', await tab.isHidden('.down'));

  // Disconnected by the owner: final, said in the status and the terminal.
  const id = (await share.api('GET', '/api/clients')).json?.[0]?.id;
  const del = await share.api('DELETE', `/api/clients/${id}`);
  await check('DELETE /api/clients/<id> answers ok', del.status === 200 && del.json?.ok === true, del.text);
  await tab.waitForFunction(() => document.querySelector('.status')?.textContent === 'disconnected', null, { timeout: 20000 }).then(
    () => check('the page says "disconnected"', true),
    async () => check('the page says "disconnected"', false, await statusText(tab)));
  await check('the status is in error style', await tab.evaluate(() => document.querySelector('.status')?.classList.contains('error')));
  await rowCheck(tab, 'the terminal prints the final line', /\[quorvel-tunnel\] disconnected/);
  const count = sockets.length;
  await sleep(2000); // the first retry would come after 400 ms
  await check('a disconnect is not retried', sockets.length === count, `${sockets.length} sockets`);
  await tab.reload();
  await check('a reload connects again', !!(await connected(tab, sockets, count + 1)));
  await check('no script errors on the terminal page', errors.length === 0, errors.join('\n'));
  await ctx.close();

  await touch(base);
  await check('no content security policy violations on the terminal pages', violations.length === 0, violations.join('\n'));
}

async function links(tab, ctx, base) {
  const dialogs = [];
  const onDialog = (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  };
  tab.on('dialog', onDialog);
  let popups = 0;
  const onPage = () => popups++;
  ctx.on('page', onPage);
  const blocked = (what, text) =>
    tab.waitForFunction((t) => document.querySelector('.status')?.textContent === t, text, { timeout: 5000 }).then(
      () => check(what, true),
      async () => check(what, false, await statusText(tab)));

  // Puts `command`'s output line starting with `label` on the screen and the
  // mouse over its second character; where the mouse is and whether the page
  // took it for a link to `uri`.
  const show = async (command, label, uri) => {
    await typeLine(tab, `clear; ${command}`);
    const escaped = label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    if (!(await row(tab, new RegExp(`^${escaped}`)))) return null;
    const box = await tab.locator('.xterm-rows > div', { hasText: new RegExp(`^${escaped}`) }).first().boundingBox();
    if (!box) return null;
    const cols = lastResize(tab.sockets.at(-1))?.columns ?? 80;
    const x = box.x + (box.width / cols) * 1.5;
    const y = box.y + box.height / 2;
    await tab.mouse.move(x - 3, y);
    await tab.mouse.move(x, y);
    const linked = await tab.waitForFunction((u) => document.querySelector('.term')?.getAttribute('title') === u, uri, { timeout: 3000 }).then(() => true, () => false);
    return { x, y, linked };
  };
  const click = async (held) => {
    if (held) await tab.keyboard.down('Control');
    await tab.mouse.down();
    await tab.mouse.up();
    if (held) await tab.keyboard.up('Control');
  };

  // An address found in the text: a plain click does nothing, ctrl opens it.
  const target = `${base}/api/version?from=text`;
  const web = await show(`echo '${target}'`, target, target);
  await check('an http address in the text is a link', !!web?.linked);
  if (web?.linked) {
    await click(false);
    await sleep(500);
    await check('a plain click on it does nothing', popups === 0 && dialogs.length === 0, `${popups} tabs, dialogs ${dialogs}`);
    const opened = ctx.waitForEvent('page', { timeout: 10000 }).catch(() => null);
    await click(true);
    const p = await opened;
    await check('ctrl-click opens it in a new tab', !!p && (await p.waitForURL(target, { timeout: 10000 }).then(() => true, () => false)), p?.url());
    await p?.close();
  }
  const shown = popups;

  // Other schemes are never followed, found in the text or not.
  const mail = await show("echo 'mailto:someone@example.invalid'", 'mailto:', 'mailto:someone@example.invalid');
  if (mail) await click(true);
  if (mail?.linked) await blocked('ctrl-click on mailto: is blocked', 'link blocked (unsupported scheme)');
  const js = await show("echo 'javascript:window.__pwned=2'", 'javascript:', 'javascript:window.__pwned=2');
  await check('javascript: in the text is no link', !!js && !js.linked);
  if (js) await click(true);
  await sleep(300);
  await check('none of them ran, asked, or opened a tab', popups === shown && dialogs.length === 0 && !(await tab.evaluate(() => window.__pwned)), `${popups - shown} tabs, dialogs ${dialogs}`);

  // Marked hyperlinks (OSC 8) reach the page only from tmux 3.4 on.
  const [major, minor] = (share.tmux('-V').out.match(/(\d+)\.(\d+)/) ?? []).slice(1).map(Number);
  if (!(major > 3 || (major === 3 && minor >= 4))) {
    console.log(`skip: marked hyperlinks (${share.tmux('-V').out} passes no OSC 8; the page's handling is in web_pages_smoke)`);
  } else {
    const osc8 = (uri, label) => show(`printf '\\033]8;;%s\\033\\\\%s\\033]8;;\\033\\\\\\n' '${uri}' ${label}`, label, uri);
    const mjs = await osc8('javascript:window.__pwned=3', 'MARKJS');
    await check('a javascript: hyperlink is drawn and hovered', !!mjs?.linked);
    if (mjs?.linked) {
      await click(true);
      await blocked('ctrl-click on a javascript: hyperlink is blocked', 'link blocked (unsupported scheme)');
    }
    const mdata = await osc8('data:text/html,x', 'MARKDATA');
    if (mdata?.linked) {
      await click(true);
      await blocked('ctrl-click on a data: hyperlink is blocked', 'link blocked (unsupported scheme)');
    } else await check('a data: hyperlink is drawn and hovered', false);
    const mweb = await osc8(target, 'MARKWEB');
    if (mweb?.linked) {
      await click(false);
      await poll(() => dialogs.length > 0, 5000);
      await check('a plain click on a hyperlink asks first', dialogs[0] === `Open this link?\n${target}`, JSON.stringify(dialogs));
    } else await check('an http hyperlink is drawn and hovered', false);
    const version = await share.api('GET', '/api/version');
    if (!version.json?.files) {
      const mfile = await osc8('file:///etc/hostname', 'MARKFILE');
      if (mfile?.linked) {
        await click(true);
        await blocked('a file: hyperlink on a share that reads no files is blocked', 'link blocked (this qv reads no files)');
      } else await check('a file: hyperlink is drawn and hovered', false);
    }
    await check('no hyperlink opened a tab', popups === shown, `${popups - shown} tabs`);
  }
  tab.off('dialog', onDialog);
  ctx.off('page', onPage);
}

// A phone: the key bar shows by itself and its keys reach the pane.
async function touch(base) {
  const ctx = await watchPolicy(await browser.newContext({ viewport: { width: 390, height: 740 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 }));
  const tab = (current = await ctx.newPage());
  const sockets = watchSockets(tab);
  await tab.goto(`${base}/s/work?k=${token}`);
  await check('the join link keeps the page asked for', new URL(tab.url()).pathname === '/s/work' && !tab.url().includes('k='), tab.url());
  await check('the phone page opens the terminal', !!(await connected(tab, sockets)));
  await check('a touch screen shows the key bar', await tab.isVisible('.keybar'));
  const key = (label) => tab.locator('.keybar button.key', { hasText: new RegExp(`^${label.replace(/[\^$*|[\]{}]/g, '\\$&')}$`) }).first();
  await tab.tap('.xterm');
  await typeLine(tab, 'clear; od -An -c');
  await key('tab').tap();
  await tab.keyboard.type('x');
  await key('⏎').tap();
  await key('^D').tap();
  await rowCheck(tab, 'tab, Enter and ^D from the key bar reach the program', /^\s+\\t\s+x\s+\\n\s*$/);

  await typeLine(tab, 'clear; sleep 600');
  // worded "⌃" on a viewport this narrow
  const ctrl = tab.locator('.keybar button.key.mod').first();
  await check('a 390 px viewport words ctrl as its glyph', (await ctrl.textContent()) === '⌃', await ctrl.textContent());
  await ctrl.tap();
  await check('ctrl stays pressed', await ctrl.evaluate((b) => b.classList.contains('on')));
  await tab.keyboard.type('c');
  await typeLine(tab, 'echo after-$((1+1))');
  // The line may be typed before the shell's new prompt: the terminal echoes
  // it on the ^C row, and the answer then follows the prompt on its own row.
  await rowCheck(tab, 'sticky ctrl with "c" interrupts the program', /^(?:[#$] )?after-2\s*$/, 30000);

  // A named agent's keys come into the agent row when its set is first chosen.
  await typeLine(tab, 'clear; od -An -c');
  await key('agent').tap();
  await tab.tap('.keybar .agent-set');
  // (the set's own head names every agent in its title)
  const claude = await poll(() => tab.locator('.keybar .agent-row button.key:not(.agent-set)[title*="Claude Code:"]').count());
  const head = await tab.textContent('.keybar .agent-set');
  await check('choosing Claude Code brings its keys into the agent row', !!claude && /^claude/.test(head ?? ''), `${claude} keys; ${head}; ${await tab.textContent('.keybar .agent-row').catch(() => '')}`);
  await tab.locator('.keybar .agent-row button.key', { hasText: /^⇧tab$/ }).tap();
  await key('⏎').tap();
  await key('^D').tap();
  await rowCheck(tab, "and the agent row's keys reach the program", /^\s+033\s+\[\s+Z\s+\\n\s*$/);
  await ctx.close();
}

// ---- sessions ----

async function sessionsPart(base) {
  const probe = await share.api('GET', '/api/sessions');
  if (probe.status === 404) {
    console.log('skip: the share answers 404 for /api/sessions (its sessions routes are not built yet)');
    return SKIP;
  }
  await check('GET /api/sessions lists the default session', Array.isArray(probe.json) && probe.json.some((s) => s.name === 'work'), probe.text);

  const ctx = await watchPolicy(await browser.newContext({ viewport: { width: 900, height: 700 } }));
  const tab = (current = await ctx.newPage());
  const errors = [];
  tab.on('pageerror', (e) => errors.push(String(e)));
  const dialogs = [];
  tab.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.accept();
  });
  await tab.goto(`${base}/sessions?k=${token}`);
  await check('the join link opens the sessions page', new URL(tab.url()).pathname === '/sessions', tab.url());
  const rowOf = (name) => tab.locator('.session-row', { has: tab.locator(`a[href="/s/${name}"]`) });
  await rowOf('work').waitFor({ timeout: 10000 }).then(() => check('the list shows the default session', true), () => check('the list shows the default session', false));
  await check('its meta counts its window', /^1 window\b/.test((await rowOf('work').locator('.meta').textContent().catch(() => '')) ?? ''));

  // Make a session through the form: the page opens it.
  const sockets = watchSockets(tab);
  await tab.fill('form.new-session input[name="name"]', 'e2e-made');
  await Promise.all([tab.waitForURL(`${base}/s/e2e-made`, { timeout: 15000 }).catch(() => null), tab.click('form.new-session [type="submit"]')]);
  await check('making a session opens its page', new URL(tab.url()).pathname === '/s/e2e-made', tab.url());
  await check('the session exists in tmux', share.tmux('has-session', '-t', '=e2e-made').ok);
  await check('its terminal opens', !!(await connected(tab, sockets)));
  await check('the socket names it', sockets[0]?.url.includes('session=e2e-made'), sockets[0]?.url);
  await tab.click('.xterm');
  await typeLine(tab, 'echo made-$((3*3))');
  await rowCheck(tab, 'typing works in the new session', /^made-9\s*$/);

  // A window name is shown as text, here and on the sessions page.
  const evil = '<img src=x onerror="window.__pwned=1">';
  share.tmux('rename-window', '-t', '=e2e-made:', evil);
  const windows = await share.api('GET', '/api/windows?session=e2e-made');
  if (windows.status === 404) console.log('skip: the share answers 404 for /api/windows (the window picker is not tested)');
  else if (await tab.isVisible('.desk-title')) {
    // the desk shows windows as tabs and in the sidebar
    // (at 900 px the sidebar is shut, but drawn)
    for (const [where, sel, state] of [['tab', '.tab-strip .tab-name', 'visible'], ['sidebar row', '.side-window .window-name', 'attached']]) {
      const name = tab.locator(sel, { hasText: evil }).first();
      await name.waitFor({ state, timeout: 20000 }).then(() => check(`the desk's ${where} shows a window name as text`, true), () => check(`the desk's ${where} shows a window name as text`, false));
    }
    await check('and makes no element of it', !(await tab.evaluate(() => !!document.querySelector('img[src="x"]') || (window).__pwned !== undefined)));
  } else {
    await tab.click('nav.toolbar button[title="windows"]');
    const name = tab.locator('.row-name', { hasText: evil }).first();
    await name.waitFor({ timeout: 10000 }).then(() => check('the window picker shows a window name as text', true), () => check('the window picker shows a window name as text', false));
    await check('and makes no element of it', !(await tab.evaluate(() => !!document.querySelector('img[src="x"]') || (window).__pwned !== undefined)));
    await tab.keyboard.press('Escape');
  }

  await tab.goto(`${base}/sessions`);
  await rowOf('e2e-made').waitFor({ timeout: 10000 }).catch(() => null);
  const meta = (await rowOf('e2e-made').locator('.meta').textContent().catch(() => '')) ?? '';
  await check('the sessions page shows the current window name as text', meta.includes(evil), JSON.stringify(meta));
  await check('no element was made from it and no script ran', !(await tab.evaluate(() => !!document.querySelector('img[src="x"]') || (window).__pwned !== undefined)));

  // A name the form refuses never reaches the share.
  await tab.fill('form.new-session input[name="name"]', 'bad name');
  await tab.click('form.new-session [type="submit"]');
  await sleep(500);
  await check('a name outside the pattern is not sent', new URL(tab.url()).pathname === '/sessions' && !share.tmux('has-session', '-t', '=bad name').ok);

  // Close it from its row, after the confirmation.
  await rowOf('e2e-made').locator('button[title="Close session"]').click();
  const gone = await poll(() => !share.tmux('has-session', '-t', '=e2e-made').ok);
  await check('the confirmation names the session', (dialogs.at(-1) ?? '').startsWith("Close session 'e2e-made'?"), JSON.stringify(dialogs));
  await check('closing ends the session in tmux', !!gone);
  await rowOf('e2e-made').waitFor({ state: 'detached', timeout: 15000 }).then(() => check('the row leaves the list', true), () => check('the row leaves the list', false));
  await check('the default session stays', (await rowOf('work').count()) === 1);
  await check('no script errors on the sessions pages', errors.length === 0, errors.join('\n'));
  await check('no content security policy violations on the sessions pages', violations.length === 0, violations.join('\n'));
  await ctx.close();
  return 0;
}

// ---- scroll ----

// The smallest "line-<n>" number on the screen, or null.
async function lowestLine(tab) {
  const ns = (await rowsOf(tab)).map((r) => r.match(/^line-(\d+)\s*$/)).filter(Boolean).map((m) => Number(m[1]));
  return ns.length ? Math.min(...ns) : null;
}

async function scrollPart(base) {
  const inMode = () => share.tmux('display-message', '-p', '-t', '=work:', '#{pane_in_mode}').out;
  const numbered = async (tab) => {
    await typeLine(tab, "clear; seq -f 'line-%g' 1 500");
    await rowCheck(tab, '500 numbered lines are printed', /^line-500\s*$/);
    // the screen shows the end of the list, the same on two looks in a row: a
    // loaded machine draws it in steps, and tmux may draw the pane again
    // while the page settles (a look then finds no line at all)
    let last = null;
    return poll(async () => {
      const l = await lowestLine(tab);
      const settled = l !== null && l > 400 && l === last;
      last = l;
      if (!settled) await sleep(200);
      return settled && l;
    });
  };
  const scrolledBack = async (tab, what, bottom) => {
    const earlier = await poll(async () => {
      const l = await lowestLine(tab);
      return l !== null && bottom !== null && l < bottom - 5 && l;
    }, 10000);
    await check(`${what} shows earlier lines`, !!earlier, `lowest ${await lowestLine(tab)}, before ${bottom}`);
    // the button shows once the action's answer is in, which may come after the lines
    await check(`${what} shows the jump button`, await tab.waitForSelector('.jump', { state: 'visible', timeout: 10000 }).then(() => true, () => false));
    await check(`${what} puts the pane in copy mode`, inMode() === '1', inMode());
  };
  const backAtEnd = async (tab, what) => {
    await tab.waitForSelector('.jump', { state: 'hidden', timeout: 10000 }).then(() => check(`${what} hides the jump button`, true), () => check(`${what} hides the jump button`, false));
    await check(`${what} leaves copy mode`, !!(await poll(() => inMode() === '0', 10000)), inMode());
  };

  // A desktop: the wheel scrolls back; typing goes back and arrives in order.
  let ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  let tab = (current = await ctx.newPage());
  const errors = [];
  tab.on('pageerror', (e) => errors.push(String(e)));
  let sockets = watchSockets(tab);
  await tab.goto(`${base}/s/work?k=${token}`);
  await check('the desktop page opens the terminal', !!(await connected(tab, sockets)));
  await tab.click('.xterm');
  let bottom = await numbered(tab);
  const screen = await tab.locator('.xterm-screen').boundingBox();
  await tab.mouse.move(screen.x + screen.width / 2, screen.y + screen.height / 2);
  for (let i = 0; i < 6; i++) {
    await tab.mouse.wheel(0, -120);
    await sleep(60);
  }
  await scrolledBack(tab, 'the wheel at 1280x800', bottom);
  await tab.keyboard.type('echo k1 k2 k3');
  await tab.keyboard.press('Enter');
  await rowCheck(tab, 'typed keys held while going back arrive in order', /^k1 k2 k3\s*$/);
  await backAtEnd(tab, 'typing');
  await ctx.close();

  // A phone: a finger drags the history down, a tap goes back.
  ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  tab = current = await ctx.newPage();
  tab.on('pageerror', (e) => errors.push(String(e)));
  sockets = watchSockets(tab);
  await tab.goto(`${base}/s/work?k=${token}`);
  await check('the phone page opens the terminal', !!(await connected(tab, sockets)));
  const client = await tab.evaluate(() => localStorage.getItem('quorvel.client'));
  const cdp = await ctx.newCDPSession(tab);
  // One finger along `points` ([x, y] pairs), over `ms` in all.
  const finger = async (points, ms) => {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: points[0][0], y: points[0][1] }] });
    const t0 = Date.now();
    for (const [i, [x, y]] of points.slice(1).entries()) {
      // on time, whatever each event itself takes
      await sleep(Math.max(0, t0 + (ms * (i + 1)) / (points.length - 1) - Date.now()));
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y }] });
    }
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
  const line = (x0, y0, dx, dy, n) => Array.from({ length: n + 1 }, (_, i) => [x0 + (dx * i) / n, y0 + (dy * i) / n]);
  const box = await tab.locator('.xterm-screen').boundingBox();
  const cx = box.x + box.width / 2;
  await tab.touchscreen.tap(cx, box.y + 40);
  bottom = await numbered(tab);
  await finger(line(cx, box.y + 60, 0, 240, 8), 400);
  await scrolledBack(tab, 'a finger dragging down at 390x844', bottom);
  await tab.touchscreen.tap(cx, box.y + 200);
  await backAtEnd(tab, 'a tap');
  await finger(line(cx, box.y + 60, 0, 240, 8), 400);
  await scrolledBack(tab, 'a second drag', bottom);
  await tab.keyboard.type('echo t1 t2');
  await tab.keyboard.press('Enter');
  await rowCheck(tab, 'keys typed on the phone while scrolled back arrive in order', /^t1 t2\s*$/);
  await backAtEnd(tab, 'typing on the phone');

  // A program that tracks the mouse gets wheel reports at the finger's cell.
  const mouseFile = join(tmp, 'mouse.txt');
  await typeLine(tab, `clear; node ${join(root, 'tests/web/mouse_standin.mjs')} ${mouseFile}`);
  await rowCheck(tab, 'the stand-in turns on mouse tracking', /^TRACKING\s*$/);
  await sleep(300);
  const cols = lastResize(sockets.at(-1))?.columns ?? 80;
  const rows = lastResize(sockets.at(-1))?.rows ?? 24;
  const cw = box.width / cols;
  const rh = box.height / rows;
  const fx = box.x + cw * 9.5; // column 10
  const points = line(fx, box.y + rh * 4.5, 0, rh * 3.2, 4);
  await finger(points, 300);
  const reports = await poll(() => {
    let text = '';
    try {
      text = readFileSync(mouseFile, 'utf8');
    } catch {
      return null;
    }
    const got = text.split('\n').filter(Boolean).map((l) => JSON.parse(l)).join('');
    const all = [...got.matchAll(/\x1b\[<(\d+);(\d+);(\d+)M/g)].map((m) => m.slice(1).map(Number));
    return all.length >= 3 && all;
  }, 10000);
  const wantRows = new Set(points.map(([, y]) => Math.floor((y - box.y) / rh) + 1));
  await check('the stand-in gets SGR wheel-up reports', !!reports && reports.every(([b]) => b === 64), JSON.stringify(reports));
  await check("at the finger's cell", !!reports && reports.every(([, c, r]) => c === 10 && wantRows.has(r)), `${JSON.stringify(reports)} want column 10, rows ${[...wantRows]}`);
  await check('and no scroll action was run for them', !(await tab.isVisible('.jump')) && inMode() === '0');
  await tab.keyboard.type('q');
  await rowCheck(tab, 'the stand-in ends', /^STOPPED\s*$/);

  // Swipes change the window: 80 px does, 70 px does not. The page times a
  // swipe by the events it gets, which a loaded machine holds back, so the
  // 80 px one is made well within the page's half second.
  share.tmux('new-window', '-d', '-t', '=work:');
  const active = async () => {
    const w = await share.api('GET', `/api/windows?session=work&client=${client}`);
    return Array.isArray(w.json) ? w.json.find((x) => x.active)?.index : undefined;
  };
  const start = await active();
  await finger(line(box.x + 300, box.y + 200, -70, 10, 6), 300);
  await sleep(1500);
  await check('a 70 px swipe keeps the window', (await active()) === start, `${start} -> ${await active()}`);
  // A swipe the machine held back past the half second is no swipe: it is
  // made again, at most three times.
  let moved = null;
  for (let tries = 0; tries < 3 && !moved; tries++) {
    await finger(line(box.x + 300, box.y + 200, -80, 20, 2), 60);
    moved = await poll(async () => {
      const a = await active();
      return a !== undefined && a !== start && { a };
    }, 4000);
  }
  await check('an 80 px swipe to the left goes to the next window', !!moved, `${start} -> ${await active()}`);
  await check('no script errors while scrolling', errors.length === 0, errors.join('\n'));
  await ctx.close();
  return 0;
}

// ---- restart ----

// `qv restart` moves the share onto a new process: a page left open comes
// back by itself, still signed in, and types into its pane again.
async function restartPart(base) {
  share.announce();
  const ctx = await watchPolicy(await browser.newContext({ viewport: { width: 900, height: 600 } }));
  const tab = (current = await ctx.newPage());
  const errors = [];
  tab.on('pageerror', (e) => errors.push(String(e)));
  const sockets = watchSockets(tab);
  await tab.goto(`${base}/?k=${token}`);
  await check('the join link opens the terminal', !!(await connected(tab, sockets)), share.log());
  await tab.click('.xterm');
  await typeLine(tab, 'echo before-$((6*7))');
  await rowCheck(tab, 'typing reaches the pane before the restart', /^before-42\s*$/);
  const cookie = (await ctx.cookies(base)).find((c) => c.name === 'quorvel_auth');

  const n = sockets.length;
  const moved = share.restart();
  await check('qv restart moves the share', moved.status === 0 && moved.port === share.port && !!share.successor, `${JSON.stringify(moved)}`);
  await check("the page's socket is closed for the restart", !!(await poll(() => sockets[n - 1].closed)));
  const again = await connected(tab, sockets, n + 1);
  await check('the page reconnects to the new share by itself', !!again,
    async () => `${sockets.length} sockets, status ${await statusText(tab)}, card ${JSON.stringify(await tab.textContent('.down-card p').catch(() => ''))}`);
  const alone = { cookie: `quorvel_auth=${cookie?.value}` };
  const api = await fetch(`${base}/api/version`, { headers: { ...alone, 'x-quorvel-pin': (await pinOf(tab)) ?? '' } });
  await check('its cookie and pin still open the new share', api.status === 200, `status ${api.status}`);
  const bare = await fetch(`${base}/api/version`, { headers: alone });
  await check('the new share refuses the cookie alone too', bare.status === 401, `status ${bare.status}`);
  await typeLine(tab, 'echo after-$((6*7))');
  await rowCheck(tab, 'typing reaches the pane after the restart', /^after-42\s*$/);
  await check('the page shows no card', await tab.isHidden('.down'));

  // Keys typed while a restart hands over (the socket closed, the new share
  // not yet drawing) wait for the terminal and reach the pane once it is back.
  const m = sockets.length;
  const second = share.restartBeside();
  const closed = await poll(() => sockets[m - 1].closed, 60000);
  await check('the page\'s socket is closed for the second restart', !!closed);
  const typedWhileAway = sockets.length === m || sockets[sockets.length - 1].output === 0;
  await typeLine(tab, 'echo held-$((6*7))');
  const movedAgain = await second;
  await check('qv restart moves the share again', movedAgain.status === 0, movedAgain.out);
  await check('the keys were typed while the terminal was away', typedWhileAway, `${sockets.length - m} new sockets`);
  await check('the page reconnects after the second restart', !!(await connected(tab, sockets, m + 1)));
  await rowCheck(tab, 'keys typed during the hand-over reach the pane once it is back', /^held-42\s*$/);
  // The reload's first /token answers as the share does when the terminal
  // server is too slow to answer it (a loaded machine, a share just
  // started): the empty token, which the terminal server refuses.
  let tokens = 0;
  await tab.route('**/token', (r) =>
    tokens++ === 0 ? r.fulfill({ status: 200, contentType: 'application/json', body: '{"token":""}' }) : r.continue());
  const k = sockets.length;
  const reloaded = await tab.reload();
  await check('a reload is still signed in', reloaded.status() === 200 && !(await tab.isVisible('form[action="/login"]')), `status ${reloaded.status()}`);
  await check('a refused empty token is tried again with a fresh one', !!(await connected(tab, sockets, k + 2)),
    async () => `${tokens} tokens, ${sockets.length - k} sockets, status ${await statusText(tab)}`);
  await check('no script errors through the restart', errors.length === 0, errors.join('\n'));
  await ctx.close();
  return 0;
}

// ---- sign-in ----

// A page on another port of this host: cookies do not keep to a port, so
// what it sets the browser sends the share too. `/flood` sets 170 cookies
// of 300 bytes, `/toss` replaces the login cookie.
async function otherPort() {
  // It takes the cookies it set back, however many.
  const server = createServer({ maxHeaderSize: 1 << 20 }, (req, res) => {
    const cookies =
      req.url === '/flood' ? Array.from({ length: 170 }, (_, i) => `other${i}=${'v'.repeat(300)}; Path=/`)
      : req.url === '/toss' ? ['quorvel_auth=tossed; Path=/']
      : [];
    res.writeHead(200, { 'content-type': 'text/html', 'set-cookie': cookies });
    res.end('<!doctype html><title>another page</title><p>another page');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

async function signinPart(base) {
  const other = await otherPort();
  const note = (tab) => tab.textContent('.note').catch(() => '');
  const ctx = await watchPolicy(await browser.newContext({ viewport: { width: 900, height: 600 } }));
  let tab = (current = await ctx.newPage());
  let sockets = watchSockets(tab);
  await tab.goto(`${base}/?k=${token}`);
  await check('the join link opens the terminal', !!(await connected(tab, sockets)), share.log());
  await tab.waitForFunction(() => /^[0-9a-f]{32}$/.test(localStorage.getItem('quorvel.pin') ?? ''), null, { timeout: 15000 }).catch(() => {});

  // Another port's cookies, far more than a head of ours ever holds: the
  // share answers its own page and its API as before.
  const away = await ctx.newPage();
  await away.goto(`${other.url}/flood`);
  const sent = (await ctx.cookies(base)).filter((c) => c.name.startsWith('other')).length;
  // (watched before the page comes: it may open its socket before it has loaded)
  sockets = watchSockets(tab);
  const reloaded = await tab.reload();
  await check('with 170 cookies of another port the share answers its page', sent === 170 && reloaded.status() === 200, `${sent} cookies, status ${reloaded.status()}`);
  await check('and the page opens its terminal, signed in', !!(await connected(tab, sockets)), async () => `status ${await statusText(tab)}`);
  const api = await tab.evaluate(async () => (await fetch('/api/version', { cache: 'no-store' })).status);
  await check('and its API answers', api === 200, `status ${api}`);

  // Another port replaces the login cookie: the page's next request finds
  // its login gone, and the sign-in page says it was lost, not signed out.
  await away.goto(`${other.url}/toss`);
  // (the page's own requests may find it first and leave at once)
  await tab.evaluate(() => void fetch('/api/version', { cache: 'no-store' })).catch(() => {});
  await tab.waitForURL((u) => u.pathname === '/login', { timeout: 15000 }).catch(() => {});
  const lost = await note(tab);
  await check('a replaced cookie sends the page to sign in, told the sign-in was lost', new URL(tab.url()).pathname === '/login' &&
    lost.includes('The sign-in was lost in this browser') && !/signed out/i.test(lost), `${tab.url()} ${JSON.stringify(lost)}`);
  for (const [w, h] of [[360, 740], [390, 844], [844, 390], [1440, 900]]) {
    await tab.setViewportSize({ width: w, height: h });
    await tab.screenshot({ path: join(tmp, `signin-lost-${w}x${h}.png`) });
  }
  await tab.setViewportSize({ width: 900, height: 600 });
  await tab.fill('input[name="token"]', token);
  sockets = watchSockets(tab);
  await Promise.all([tab.waitForNavigation(), tab.click('form[action="/login"] [type="submit"]')]);
  await check('signing in again brings the page back', new URL(tab.url()).pathname === '/' && !!(await connected(tab, sockets)), tab.url());
  await away.close();

  // A sign-out in one tab: the other tab of this browser is told that this
  // browser signed out.
  const second = await ctx.newPage();
  const secondSockets = watchSockets(second);
  await second.goto(`${base}/s/work`);
  await check('a second tab opens the terminal', !!(await connected(second, secondSockets)));
  await signOut(tab);
  current = second;
  await second.waitForURL((u) => u.pathname === '/login', { timeout: 20000 }).catch(() => {});
  const told = await note(second);
  await check('the other tab is told this browser signed out', new URL(second.url()).pathname === '/login' &&
    told.includes('This browser signed out here'), `${second.url()} ${JSON.stringify(told)}`);
  await second.screenshot({ path: join(tmp, 'signin-signed-out.png') });
  await ctx.close();
  await other.close();
  return 0;
}

// ---- run ----

let code = 1;
try {
  await share.start();
  await launch();
  const base = `http://127.0.0.1:${share.port}`;
  const parts = { terminal: terminalPart, sessions: sessionsPart, scroll: scrollPart, restart: restartPart, signin: signinPart };
  const r = await parts[part](base);
  code = r === SKIP ? SKIP : failures.length ? 1 : 0;
} catch (e) {
  await check(`the ${part} run`, false, String(e?.stack ?? e));
} finally {
  await browser?.close().catch(() => {});
  await share.stop();
}
finish(failures, tmp, share, code);
