// The built web front's assets from a real share, compressed: a client that
// takes zstd gets the build's zstd copy, one that takes only gzip its gzip
// copy (each unpacks to the file itself), one that takes neither the file;
// chromium loads the page that way and its service worker caches the assets
// whole.
//
//   node tests/web/gzip_e2e.mjs --bin <build/bin>

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { request } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { Share } from './share_process.mjs';
import { checker, finish, until } from './checks.mjs';

const root = new URL('../../', import.meta.url).pathname;
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

const argv = process.argv.slice(2);
const bin = argv[argv.indexOf('--bin') + 1];
if (argv.indexOf('--bin') < 0 || !bin) {
  console.error('usage: gzip_e2e.mjs --bin <build/bin>');
  process.exit(2);
}

const dist = join(root, 'web/dist');
const tmp = mkdtempSync(join(tmpdir(), 'qv-web-gzip-'));
// The share and its panes' shells start in a home of their own.
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME);
const token = 'gz' + Math.random().toString(16).slice(2).padEnd(14, '0');
const share = new Share({ bin, dist, dir: tmp, token });
const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);

// One GET with the token; the raw answer (nothing decoded).
function get(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, headers: { 'x-quorvel-token': token, ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

let browser;
let code = 1;
try {
  // The terminal page's own script: the largest file the page loads.
  const page = readFileSync(join(dist, 'terminal.html'), 'utf8');
  const script = page.match(/src="(\/assets\/[^"]+\.js)"/)?.[1];
  await check('the terminal page names its script', !!script, page.slice(0, 400));
  const file = readFileSync(join(dist, script));
  const packed = statSync(join(dist, script + '.gz'), { throwIfNoEntry: false });
  await check('the build left a gzip copy beside it', !!packed?.isFile());
  const zstdPacked = statSync(join(dist, script + '.zst'), { throwIfNoEntry: false });
  await check('and a zstd copy', !!zstdPacked?.isFile());

  await share.start();
  const port = share.port;

  const gz = await get(port, script, { 'accept-encoding': 'gzip, deflate, br' });
  await check('gzip asked: the gzip copy', gz.status === 200 && gz.headers['content-encoding'] === 'gzip', JSON.stringify(gz.headers));
  await check('gzip asked: its length is the bytes sent', Number(gz.headers['content-length']) === gz.body.length);
  await check('gzip asked: it unpacks to the same bytes', gunzipSync(gz.body).equals(file));
  await check('gzip asked: caches keep the two apart', gz.headers.vary === 'Accept-Encoding', gz.headers.vary);

  const zst = await get(port, script, { 'accept-encoding': 'gzip, deflate, br, zstd' });
  await check('zstd asked: the zstd copy', zst.status === 200 && zst.headers['content-encoding'] === 'zstd', JSON.stringify(zst.headers));
  await check('zstd asked: its length is the bytes sent', Number(zst.headers['content-length']) === zst.body.length);
  const unpacked = spawnSync('zstd', ['-d', '-q', '-c'], { input: zst.body });
  await check('zstd asked: it unpacks to the same bytes', unpacked.status === 0 && unpacked.stdout.equals(file), unpacked.stderr?.toString());
  await check('zstd asked: smaller than the gzip copy', zst.body.length < gz.body.length, `${zst.body.length} against ${gz.body.length}`);
  await check('zstd asked: caches keep the three apart', zst.headers.vary === 'Accept-Encoding' && !!zst.headers.etag && zst.headers.etag !== gz.headers.etag);
  console.log(`     ${script}: ${file.length} bytes, ${gz.body.length} with gzip, ${zst.body.length} with zstd`);

  const plain = await get(port, script);
  await check('not asked: the file as it is', plain.status === 200 && !plain.headers['content-encoding'] && plain.body.equals(file), JSON.stringify(plain.headers));
  await check('not asked: its length', Number(plain.headers['content-length']) === file.length);
  await check('the two have their own tags', !!plain.headers.etag && plain.headers.etag !== gz.headers.etag);
  const refused = await get(port, script, { 'accept-encoding': 'gzip;q=0, identity' });
  await check('gzip refused: the file as it is', !refused.headers['content-encoding'] && refused.body.equals(file));
  // the notices of the packages the bundles carry, served beside the pages
  const notices = await get(port, '/licenses.txt');
  const noticeText = notices.body.toString('utf8');
  await check('the licence notices are served', notices.status === 200 && /^text\/plain/.test(notices.headers['content-type'] ?? ''), JSON.stringify(notices.headers));
  await check("they hold xterm.js's notice", /^@xterm\/xterm \S+ \(MIT\)$/m.test(noticeText) && noticeText.includes('Permission is hereby granted'), noticeText.slice(0, 300));

  // chromium asks for zstd by itself, and its service worker caches the file whole.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const ctx = await browser.newContext({ viewport: { width: 1000, height: 640 } });
  const tab = (current = await ctx.newPage());
  const encodings = new Map();
  let fromWorker = 0;
  tab.on('response', async (r) => {
    const path = new URL(r.url()).pathname;
    if (path !== script) return;
    if (r.fromServiceWorker()) fromWorker++;
    else encodings.set(path, (await r.allHeaders())['content-encoding'] ?? '');
  });
  await tab.goto(`http://127.0.0.1:${port}/?k=${token}`);
  await until(() => encodings.has(script));
  await check('chromium was sent the zstd copy', encodings.get(script) === 'zstd', JSON.stringify([...encodings]));
  const cached = await until(() =>
    tab.evaluate(async (path) => {
      await navigator.serviceWorker.ready;
      const hit = await caches.match(path);
      return hit ? (await hit.arrayBuffer()).byteLength : 0;
    }, script),
  );
  await check('the service worker caches the whole file', cached === file.length, `${cached} of ${file.length}`);
  // Once the worker controls the page, it answers the script from its cache.
  await until(() => tab.evaluate(() => !!navigator.serviceWorker.controller));
  const again = await tab.evaluate(async (path) => (await (await fetch(path)).arrayBuffer()).byteLength, script);
  await until(() => fromWorker > 0);
  await check('and hands it back whole', again === file.length && fromWorker > 0, `${again} bytes, ${fromWorker} from the worker`);
  code = failures.length ? 1 : 0;
} catch (e) {
  await check('the gzip run', false, String(e?.stack ?? e));
} finally {
  await browser?.close().catch(() => {});
  await share.stop();
}
finish(failures, tmp, share, code);
