// A page's first visit as the wire saw it: every request the page and its
// service worker made in a fresh browser context, what each answer weighed
// as sent (its encoded body and its headers), when each was asked, when the
// page first painted and when the shell's prompt was first drawn; and a plain
// xterm.js page for a share to serve beside ours. Shared by the first-visit
// test and benchmark.

import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { gzipSync, constants } from 'node:zlib';
import { sleep } from './checks.mjs';

const root = new URL('../../', import.meta.url).pathname;
// the service worker's own fetches are reported with the context's
process.env.PW_EXPERIMENTAL_SERVICE_WORKER_NETWORK_EVENTS = '1';
const require = createRequire(join(root, 'web/package.json'));
export const { chromium } = require('playwright-core');

export const PHONE = { width: 390, height: 844, touch: true };
export const DESKTOP = { width: 1440, height: 900, touch: false };

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // WebGL without a GPU: the renderer the page may be asked for
      '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  });
}

// The shell's prompt drawn in the terminal's rows (xterm's DOM renderer).
export const PROMPT_SEEN = () =>
  [...document.querySelectorAll('.xterm-rows > div')].some((d) => /[$#] ?$/.test((d.textContent ?? '').replace(/\u00a0/g, ' ').trimEnd()));

// Opens `url` in a fresh context at `size` and waits until `ready(page)`
// holds and then no request has started for `quietMs`. The requests (in the
// order asked), the first paint's time, when the shell's prompt was first
// drawn (0 when never; times in ms since the epoch) and what the page had
// first done what the first screen does not need (`focusAt`: the terminal
// took the keyboard; `lengthsAt`: a length was set on the root), the terminal socket's
// times (made, open, its first message sent and received), the page's navigation marks and the
// page, still open.
// `accept` stands in for the browser's Accept-Encoding (a browser that takes
// gzip only, say).
export async function visit(browser, url, { size = DESKTOP, ready = async () => true, quietMs = 1500, maxMs = 30000, accept = null } = {}) {
  const ctx = await browser.newContext({
    viewport: { width: size.width, height: size.height },
    hasTouch: size.touch,
    isMobile: size.touch,
    ...(accept ? { extraHTTPHeaders: { 'accept-encoding': accept } } : {}),
  });
  // the first time the rows hold a prompt, as the page changes them; when the
  // terminal first took the keyboard, and when the page first set the lengths
  // on its root
  await ctx.addInitScript(`(() => {
    const seen = ${PROMPT_SEEN.toString()};
    const at = () => performance.timeOrigin + performance.now();
    const watch = new MutationObserver(() => {
      if (!seen()) return;
      window.__promptAt = at();
      watch.disconnect();
    });
    addEventListener('focusin', (e) => { if (!window.__focusAt && e.target?.closest?.('.xterm')) window.__focusAt = at(); }, true);
    const root = new MutationObserver(() => {
      const style = document.documentElement.style;
      if (['--head-h', '--keybar-h'].some((k) => style.getPropertyValue(k))) {
        window.__lengthsAt = at();
        root.disconnect();
      }
    });
    root.observe(document, { subtree: true, attributes: true, attributeFilter: ['style'] });
    watch.observe(document, { subtree: true, childList: true, characterData: true });
    // the page's first socket: when it was made, opened, first sent and first
    // spoke, the size it told first and the sizes it told after
    const Plain = window.WebSocket;
    const now = () => performance.timeOrigin + performance.now();
    window.WebSocket = function (...args) {
      const ws = new Plain(...args);
      if (!window.__socket) {
        const s = (window.__socket = { made: now(), open: 0, sent: 0, first: 0 });
        ws.addEventListener('open', () => (s.open = now()));
        const send = ws.send;
        ws.send = function (...a) {
          s.sent ||= now();
          // the size told first (with the token), and the resizes after it
          const d = a[0];
          if (typeof d === 'string' && !s.told) {
            try {
              const j = JSON.parse(d);
              s.told = { columns: j.columns, rows: j.rows };
            } catch {}
          } else if (d instanceof Uint8Array && d[0] === 0x31) {
            const j = JSON.parse(new TextDecoder().decode(d.subarray(1)));
            (s.resized ??= []).push({ columns: j.columns, rows: j.rows });
          }
          return send.apply(this, a);
        };
        ws.addEventListener('message', () => (s.first ||= now()));
      }
      return ws;
    };
    window.WebSocket.prototype = Plain.prototype;
    Object.assign(window.WebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  })()`);
  const requests = [];
  let lastStart = Date.now();
  ctx.on('request', () => (lastStart = Date.now()));
  const noted = (req, failed) =>
    (async () => {
      const t = req.timing();
      const sizes = failed ? null : await req.sizes().catch(() => null);
      const res = failed ? null : await req.response().catch(() => null);
      const u = new URL(req.url());
      requests.push({
        url: req.url(),
        path: u.pathname,
        method: req.method(),
        type: req.resourceType(),
        worker: !!req.serviceWorker(),
        // an answer the service worker or a cache gave never crossed the wire
        cached: !!res && (res.fromServiceWorker() || (sizes?.responseBodySize ?? 0) < 0 || (sizes?.responseBodySize === 0 && sizes?.responseHeadersSize === 0)),
        status: res?.status() ?? 0,
        coding: res?.headers()['content-encoding'] ?? '',
        startedAt: t.startTime,
        body: sizes?.responseBodySize ?? 0,
        headers: sizes?.responseHeadersSize ?? 0,
        failed,
      });
    })();
  const pending = [];
  ctx.on('requestfinished', (r) => pending.push(noted(r, false)));
  ctx.on('requestfailed', (r) => pending.push(noted(r, true)));
  const page = await ctx.newPage();
  const began = Date.now();
  await page.goto(url, { waitUntil: 'load' });
  for (const end = began + maxMs; Date.now() < end; await sleep(100)) if (await ready(page).catch(() => false)) break;
  for (const end = began + maxMs; Date.now() < end && Date.now() - lastStart < quietMs; ) await sleep(100);
  await Promise.all(pending);
  const { paint, prompt, focusAt, lengthsAt, start, socket, marks } = await page.evaluate(() => {
    const p = performance.getEntriesByName('first-contentful-paint')[0] ?? performance.getEntriesByName('first-paint')[0];
    const n = performance.getEntriesByType('navigation')[0];
    const at = (ms) => (ms ? performance.timeOrigin + ms : 0);
    return {
      paint: p ? performance.timeOrigin + p.startTime : 0,
      prompt: window.__promptAt ?? 0,
      focusAt: window.__focusAt ?? 0,
      lengthsAt: window.__lengthsAt ?? 0,
      start: performance.timeOrigin,
      socket: window.__socket ?? null,
      // the page's own answer: its first byte and its end, and its scripts run
      marks: n ? { response: at(n.responseStart), loaded: at(n.responseEnd), parsed: at(n.domInteractive), ready: at(n.domContentLoadedEventEnd) } : null,
    };
  });
  requests.sort((a, b) => a.startedAt - b.startedAt);
  return { ctx, page, requests, paint, prompt, focusAt, lengthsAt, start, began, socket, marks };
}

// What crossed the wire: requests that were answered from the network.
export function onWire(requests) {
  return requests.filter((r) => !r.cached && !r.failed && r.type !== 'websocket' && !r.url.startsWith('data:'));
}

export function weight(requests) {
  const wire = onWire(requests);
  return {
    requests: wire.length,
    body: wire.reduce((s, r) => s + r.body, 0),
    total: wire.reduce((s, r) => s + r.body + r.headers, 0),
  };
}

// The share's routes asked more than once before `until` (a time in ms
// since the epoch), with how often.
export function askedTwice(requests, until = Infinity) {
  const n = new Map();
  for (const r of requests) {
    if (!r.path.startsWith('/api/') || r.worker || r.startedAt > until) continue;
    const key = `${r.method} ${r.path}`;
    n.set(key, (n.get(key) ?? 0) + 1);
  }
  return [...n].filter(([, c]) => c > 1).map(([route, c]) => `${route} x${c}`);
}

// A plain xterm.js page for a share to serve in place of the web front:
// one HTML file, the npm package's script and style sheet under assets/ with
// a gzip and a zstd copy beside each as the front's build makes them (zlib's
// and zstd's strongest levels), and a socket to the share's terminal. It
// speaks only what any client of the share must: the login's pin from the
// address's fragment for GET /token, whose answer gives the token and the
// socket's ticket. Writes it into `dir`, the share's dist folder.
const ZSTD_ASSET_LEVEL = 19;

function zstdSync(body, level) {
  const run = spawnSync('zstd', [`-${level}`, '-q', '-c', '--no-check', `--stream-size=${body.length}`], { input: body });
  if (run.status !== 0) throw new Error(`zstd: ${run.stderr}`);
  return run.stdout;
}

const PLAIN_SCRIPT = `
const term = new Terminal();
term.open(document.getElementById('t'));
const pin = (location.hash.match(/qv-pin=([0-9a-f]{32})/) || [])[1];
fetch('/token', { headers: pin ? { 'x-quorvel-pin': pin, 'x-quorvel-ticket': 'ask' } : {} }).then(async (res) => {
  const ticket = (res.headers.get('x-quorvel-ticket') || '').split(' ').find((t) => t.startsWith('socket.'));
  const { token } = await res.json();
  const session = decodeURIComponent(location.pathname.split('/')[2] || '');
  const q = new URLSearchParams({ session });
  if (ticket) q.set('qvt', ticket);
  const ws = new WebSocket('ws://' + location.host + '/ws?' + q, ['tty']);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => ws.send(JSON.stringify({ AuthToken: token, columns: term.cols, rows: term.rows }));
  ws.onmessage = (e) => {
    const d = new Uint8Array(e.data);
    if (d[0] === 48) term.write(d.subarray(1));
  };
  term.onData((s) => ws.send(new TextEncoder().encode('0' + s)));
});
`;

export function writePlainXtermDist(dir) {
  const pkg = join(root, 'web/node_modules/@xterm/xterm');
  const html =
    '<!doctype html><html><head><meta charset="utf-8"><title>xterm.js</title><link rel="stylesheet" href="/assets/xterm.css"></head>' +
    '<body style="margin:0;background:#000"><div id="t" style="height:100vh"></div><script src="/assets/xterm.js"></script>' +
    `<script>${PLAIN_SCRIPT}</script></body></html>`;
  mkdirSync(join(dir, 'assets'), { recursive: true });
  writeFileSync(join(dir, 'terminal.html'), html);
  // a share takes a folder for its web front only with the sessions page in it
  writeFileSync(join(dir, 'sessions.html'), '<!doctype html><title>sessions</title>');
  for (const [name, from] of [['xterm.css', 'css/xterm.css'], ['xterm.js', 'lib/xterm.js']]) {
    const body = readFileSync(join(pkg, from));
    writeFileSync(join(dir, 'assets', name), body);
    writeFileSync(join(dir, 'assets', name + '.gz'), gzipSync(body, { level: constants.Z_BEST_COMPRESSION }));
    writeFileSync(join(dir, 'assets', name + '.zst'), zstdSync(body, ZSTD_ASSET_LEVEL));
  }
}
