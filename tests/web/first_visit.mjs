// A page's first visit as the wire saw it: every request the page and its
// service worker made in a fresh browser context, what each answer weighed
// as sent (its encoded body and its headers), when each was asked, and when
// the page first painted. Shared by the first-visit test and benchmark.

import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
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

// Opens `url` in a fresh context at `size` and waits until `ready(page)`
// holds and then no request has started for `quietMs`. The requests (in the
// order asked), the first paint's time and the page, still open.
export async function visit(browser, url, { size = DESKTOP, ready = async () => true, quietMs = 1500, maxMs = 30000 } = {}) {
  const ctx = await browser.newContext({ viewport: { width: size.width, height: size.height }, hasTouch: size.touch, isMobile: size.touch });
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
  const paint = await page.evaluate(() => {
    const p = performance.getEntriesByName('first-contentful-paint')[0] ?? performance.getEntriesByName('first-paint')[0];
    return p ? performance.timeOrigin + p.startTime : 0;
  });
  requests.sort((a, b) => a.startedAt - b.startedAt);
  return { ctx, page, requests, paint, began };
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

// A plain xterm.js page built from the npm package: one HTML file, the
// package's style sheet and script, each sent gzipped (strongest level) to a
// browser that takes it, as our share sends its assets to a browser that
// takes only gzip. With `zstd`, sent as our share sends them to one that takes
// zstd: the script and style at the build's level, the page at the level the
// share packs its pages with. Its address.
const ZSTD_ASSET_LEVEL = 19;
const ZSTD_PAGE_LEVEL = 12;

function zstdSync(body, level) {
  const run = spawnSync('zstd', [`-${level}`, '-q', '-c', '--no-check', `--stream-size=${body.length}`], { input: body });
  if (run.status !== 0) throw new Error(`zstd: ${run.stderr}`);
  return run.stdout;
}

export async function plainXtermPage({ zstd = false } = {}) {
  const pkg = join(root, 'web/node_modules/@xterm/xterm');
  const html =
    '<!doctype html><html><head><meta charset="utf-8"><title>xterm.js</title><link rel="stylesheet" href="/xterm.css"></head>' +
    '<body style="margin:0;background:#000"><div id="t" style="height:100vh"></div><script src="/xterm.js"></script>' +
    "<script>const t = new Terminal(); t.open(document.getElementById('t')); t.write('$ ');</script></body></html>";
  const files = {
    '/': { type: 'text/html; charset=utf-8', body: Buffer.from(html), cache: 'no-cache', level: ZSTD_PAGE_LEVEL },
    '/xterm.css': { type: 'text/css; charset=utf-8', body: readFileSync(join(pkg, 'css/xterm.css')), level: ZSTD_ASSET_LEVEL },
    '/xterm.js': { type: 'text/javascript; charset=utf-8', body: readFileSync(join(pkg, 'lib/xterm.js')), level: ZSTD_ASSET_LEVEL },
  };
  for (const f of Object.values(files)) {
    f.gz = gzipSync(f.body, { level: constants.Z_BEST_COMPRESSION });
    if (zstd) f.zst = zstdSync(f.body, f.level);
  }
  const server = createServer((req, res) => {
    const f = files[new URL(req.url, 'http://x').pathname];
    if (!f) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('not found');
    }
    const accept = req.headers['accept-encoding'] ?? '';
    const coding = zstd && /\bzstd\b/.test(accept) ? 'zstd' : /\bgzip\b/.test(accept) ? 'gzip' : '';
    const body = coding === 'zstd' ? f.zst : coding === 'gzip' ? f.gz : f.body;
    res.writeHead(200, {
      'content-type': f.type,
      'content-length': body.length,
      'cache-control': f.cache ?? 'public, max-age=31536000, immutable',
      vary: 'Accept-Encoding',
      ...(coding ? { 'content-encoding': coding } : {}),
    });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}
