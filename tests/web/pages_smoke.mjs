// Opens the built web front in Debian's chromium from a plain static server
// (no share behind it) and checks that the pages load without script errors
// and behave as they must when the share's routes are missing.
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
const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  requests.push(`${req.method} ${url.pathname}`);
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

  // Terminal page: no share behind it, so the socket keeps failing.
  await tab.goto(`${base}/s/work?w=3&bar=1`);
  await tab.waitForSelector('.xterm', { timeout: 10000 });
  check('terminal page draws a terminal', true);
  await tab.waitForFunction(() => location.search === '?bar=1', null, { timeout: 5000 }).then(
    () => check('w is taken out of the address', true),
    async () => check('w is taken out of the address', false, await tab.evaluate(() => location.href)),
  );
  await tab.waitForFunction(() => document.querySelector('.status')?.textContent === 'reconnecting…', null, { timeout: 10000 }).then(
    () => check('a failed socket reconnects', true),
    async () => check('a failed socket reconnects', false, await tab.textContent('.status')),
  );
  check('the key bar shows with bar=1', await tab.isVisible('.keybar'));
  check('the page title names the session', (await tab.title()) === 'work', await tab.title());
  check('goto-window was asked', requests.includes('POST /api/action'), requests.join(', '));
  check('a token was asked', requests.includes('GET /token'));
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
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failures.length ? 1 : 0);
