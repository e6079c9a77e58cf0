// Opens the built web front in Debian's chromium from a plain static server
// with a terminal socket in front of a real shell (tty_socket.mjs), and checks
// the pages: no script errors, typing reaches the shell and its output is
// drawn, a dropped socket reconnects, a final close code stops with its card,
// and the pages cope with the share's other routes missing.
//
// Usage: node tests/web/pages_smoke.mjs   (web/dist must be built)

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

const root = new URL('../../web/', import.meta.url).pathname;
const dist = join(root, 'dist');
const require = createRequire(join(root, 'package.json'));
const { chromium } = require('playwright-core');
const { TtySocket } = await import('./tty_socket.mjs');
const { fontGlyphs } = await import('./head_glyphs.mjs');
const tty = new TtySocket('tok-' + process.pid);

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

const config = (extra) =>
  JSON.stringify({ build: 'abcd1234', actions: ['goto-window', 'next-window', 'scroll-end'], mux: 'tmux', muxLabel: 'tmux', signOut: true, ...extra })
    .replace(/</g, '\\u003c');

function page(res, file, extra) {
  const text = readFileSync(join(dist, file), 'utf8').replace('"__QUORVEL_CONFIG__"', config(extra));
  res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
  res.end(text);
}

const requests = [];
const actions = [];
const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  requests.push(`${req.method} ${url.pathname}`);
  if (req.method === 'POST' && url.pathname === '/api/action') {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      actions.push(body);
      res.writeHead(404, { 'content-type': 'text/plain;charset=utf-8' });
      res.end('not found');
    });
    return;
  }
  if (url.pathname === '/token') {
    res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
    return res.end(JSON.stringify({ token: tty.token }));
  }
  const m = url.pathname.match(/^\/s\/([A-Za-z0-9_-]{1,64})\/?$/);
  if (m) return page(res, 'terminal.html', { session: m[1] });
  if (url.pathname === '/sessions') return page(res, 'sessions.html', {});
  const rel = normalize(url.pathname).replace(/^\/+/, '');
  if (rel && !rel.includes('..')) {
    try {
      const p = join(dist, rel);
      if (statSync(p).isFile()) {
        res.writeHead(200, { 'content-type': TYPES[extname(p)] ?? 'application/octet-stream' });
        return res.end(readFileSync(p));
      }
    } catch {
      // falls through to 404
    }
  }
  res.writeHead(404, { 'content-type': 'text/plain;charset=utf-8' });
  res.end('not found');
});

const failures = [];
function check(what, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok ? '' : ` ${detail}`}`);
  if (!ok) failures.push(what);
}

server.on('upgrade', (req, sock) => {
  if (new URL(req.url, 'http://x').pathname === '/ws') tty.upgrade(req, sock);
  else sock.destroy();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
const profile = mkdtempSync(join(tmpdir(), 'qv-web-smoke-'));
let browser;
try {
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const errors = [];
  const tab = await browser.newPage();
  tab.on('pageerror', (e) => errors.push(String(e)));

  const rows = () => tab.evaluate(() => document.querySelector('.xterm-rows')?.textContent ?? '');
  const until = (what, fn, ms = 10000) =>
    tab.waitForFunction(fn, null, { timeout: ms }).then(
      () => check(what, true),
      async () => check(what, false, `status ${JSON.stringify(await tab.textContent('.status'))}, rows ${JSON.stringify(await rows())}`),
    );
  const waitFor = async (fn, ms = 10000) => {
    for (const end = Date.now() + ms; Date.now() < end; ) {
      if (fn()) return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return false;
  };

  // Terminal page: connects, sends the token and size first, then input.
  await tab.goto(`${base}/s/work?w=3&bar=1`);
  await tab.waitForSelector('.xterm', { timeout: 10000 });
  await until('w is taken out of the address', () => location.search === '?bar=1');
  await until('the shell prompt is drawn', () => document.querySelector('.xterm-rows')?.textContent?.includes('$'));
  const glyphs = await fontGlyphs(tab);
  check('no head control relies on a symbol or emoji font', glyphs.controls >= 4 && glyphs.found.length === 0, `${glyphs.controls} controls: ${glyphs.found.join('; ')}`);
  const first = tty.connections[0];
  check('the socket names the session and the client', /^\/ws\?session=work&client=[a-z0-9]{8}$/.test(first.url), first.url);
  check('the first message carries the token and the size', first.first?.AuthToken === tty.token && first.first.columns > 10 && first.first.rows > 3, JSON.stringify(first.first));
  check('a resize follows the open', first.messages.some((m) => /^1\{"columns":\d+,"rows":\d+\}$/.test(m)), JSON.stringify(first.messages));
  await tab.click('.xterm');
  await tab.keyboard.type('echo hi-$((6*7))');
  await tab.keyboard.press('Enter');
  await until('typed input reaches the shell and its output is drawn', () => document.querySelector('.xterm-rows')?.textContent?.includes('hi-42'));
  check('the key bar shows with bar=1', await tab.isVisible('.keybar'));
  check('the page title names the session', (await tab.title()) === 'work', await tab.title());
  const goto = actions.map((a) => JSON.parse(a)).find((a) => a.action === 'goto-window');
  check('w=3 runs goto-window 3 for this session and client', goto?.arg === 3 && goto.session === 'work' && /^[a-z0-9]{8}$/.test(goto.client), actions.join(', '));

  // A hyperlink with a scheme other than http(s) is never followed.
  const dialogs = [];
  tab.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  await tab.keyboard.type("clear; printf '\\e]8;;javascript:alert(1)\\e\\\\CLICKME\\e]8;;\\e\\\\\\n'");
  await tab.keyboard.press('Enter');
  await until('a marked hyperlink is drawn', () => /CLICKME/.test(document.querySelector('.xterm-rows')?.textContent?.replace(/printf.*/, '') ?? ''));
  const box = await tab.locator('.xterm-rows > div', { hasText: /^CLICKME/ }).first().boundingBox();
  if (box) {
    // over the second letter, with a move first so that the link is found
    await tab.mouse.move(box.x + 12, box.y + box.height / 2);
    await tab.mouse.move(box.x + 14, box.y + box.height / 2);
    await tab.waitForTimeout(300);
    await tab.keyboard.down('Control');
    await tab.mouse.down();
    await tab.mouse.up();
    await tab.keyboard.up('Control');
  }
  check('the hyperlink row is found', !!box);
  await until('a javascript: hyperlink is blocked', () => document.querySelector('.status')?.textContent === 'link blocked (unsupported scheme)', 5000);
  check('no dialog was opened for it', dialogs.length === 0, dialogs.join('; '));

  // A plain click on a file: hyperlink asks first, with the path.
  await tab.keyboard.type("clear; printf '\\e]8;;file:///etc/hostname\\e\\\\HOSTFILE\\e]8;;\\e\\\\\\n'");
  await tab.keyboard.press('Enter');
  await until('a file: hyperlink is drawn', () => /HOSTFILE/.test(document.querySelector('.xterm-rows')?.textContent?.replace(/printf.*/, '') ?? ''));
  const fileBox = await tab.locator('.xterm-rows > div', { hasText: /^HOSTFILE/ }).first().boundingBox();
  if (fileBox) {
    await tab.mouse.move(fileBox.x + 12, fileBox.y + fileBox.height / 2);
    await tab.mouse.move(fileBox.x + 14, fileBox.y + fileBox.height / 2);
    await tab.waitForTimeout(300);
    await tab.mouse.click(fileBox.x + 14, fileBox.y + fileBox.height / 2);
  }
  check('the file: hyperlink row is found', !!fileBox);
  await waitFor(() => dialogs.length > 0);
  check('a plain click on a file: hyperlink asks "Open this file?" with its path', dialogs[0] === 'Open this file?\n/etc/hostname', JSON.stringify(dialogs));

  // A dropped socket (no close frame, 1006) reconnects and the terminal starts afresh.
  tty.close(first);
  check('a dropped socket reconnects', await waitFor(() => tty.connections.length === 2), `${tty.connections.length} connections`);
  await until('the terminal is reset on the first output after reconnecting', () => {
    const t = document.querySelector('.xterm-rows')?.textContent ?? '';
    return t.includes('$') && !t.includes('hi-42');
  });

  // 4004 is final: its text, its line and the no-pty card; no retry.
  tty.close(tty.connections[1], 4004);
  await until('4004 shows "no free terminals"', () => document.querySelector('.status')?.textContent === 'no free terminals');
  await until('4004 shows the no-pty card', () => document.querySelector('.down-card h2')?.textContent === 'This computer is out of terminals');
  await until('4004 prints the final line', () => document.querySelector('.xterm-rows')?.textContent?.includes('[quorvel-tunnel] no free terminals'));
  await new Promise((r) => setTimeout(r, 1500));
  check('4004 is not retried', tty.connections.length === 2, `${tty.connections.length} connections`);

  // 4005 is the share stopping (qv exit): the page says so and stops for good.
  await tab.click('.down-card button:text-is("try again")');
  check('try again connects afresh', await waitFor(() => tty.connections.length === 3), `${tty.connections.length} connections`);
  await until('the card goes once connected', () => document.querySelector('.down')?.classList.contains('hidden') === true);
  tty.close(tty.connections[2], 4005);
  await until('4005 shows "qv stopped"', () => document.querySelector('.status')?.textContent === 'qv stopped');
  await until('4005 shows the stopped card', () => document.querySelector('.down-card p')?.textContent?.startsWith('qv was stopped on this machine (qv exit)'));
  check('the stopped card offers a reload', await tab.isVisible('.down-card button:text-is("reload")'));
  check('and no red line under it in the terminal', !(await tab.evaluate(() => document.querySelector('.xterm-rows')?.textContent?.includes('[quorvel-tunnel] qv stopped'))));
  await new Promise((r) => setTimeout(r, 1500));
  check('4005 is not retried', tty.connections.length === 3, `${tty.connections.length} connections`);
  check('no "reconnecting" after the stop', (await tab.textContent('.status')) === 'qv stopped', await tab.textContent('.status'));
  check('the endpoint saw the protocol kept', tty.problems.length === 0, tty.problems.join('; '));

  const cached = await tab.evaluate(async () => {
    await navigator.serviceWorker.ready;
    for (let i = 0; i < 50; i++) {
      const keys = await caches.keys();
      if (keys.length) {
        const c = await caches.open(keys[0]);
        return { keys, n: (await c.keys()).length };
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    return { keys: [], n: 0 };
  });
  check('the service worker caches the bundles', cached.keys.length === 1 && /^quorvel-[0-9a-f]{8}$/.test(cached.keys[0]) && cached.n >= 3, JSON.stringify(cached));

  // Sessions page: the list cannot be read.
  await tab.goto(`${base}/sessions`);
  await tab.waitForFunction(() => document.querySelector('.note')?.textContent?.startsWith('Could not list sessions'), null, { timeout: 5000 }).then(
    () => check('the sessions page says the list cannot be read', true),
    async () => check('the sessions page says the list cannot be read', false, await tab.textContent('.note')),
  );
  check('the sessions page offers the form', await tab.isVisible('form.new-session input[pattern="[A-Za-z0-9_-]{1,64}"]'));

  // The raw file (placeholder not filled) still loads.
  await tab.goto(`${base}/terminal.html`);
  await tab.waitForSelector('.xterm', { timeout: 10000 });
  check('the raw terminal page loads without configuration', true);

  const manifest = await (await fetch(`${base}/manifest.webmanifest`)).json();
  check('the manifest names the app', manifest.name === 'quorvel-tunnel' && manifest.short_name === 'quorvel');

  check('no script errors', errors.length === 0, errors.join('\n'));
} catch (e) {
  check('smoke run', false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  tty.closeAll();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failures.length ? 1 : 0);
