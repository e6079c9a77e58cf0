// The terminal page's first visit on a real share, in Debian's chromium,
// beside a plain xterm.js page (the npm package's script and style sheet on a
// local server), served twice: gzipped at the strongest level (the ratios'
// measure) and with zstd as the share serves a browser that takes it (the
// ratios beside it, "zstd peer"): the bytes that crossed the wire
// (encoded bodies as sent, and with their headers), the requests, and the
// share's routes asked more than once before the first paint and during the
// whole first load. A fresh browser context each time: no cache, no service
// worker.
//
//   node bench/web_first_visit_bench.mjs --bin build/bin [--dist web/dist]
//        [--before <another built dist>] [--runs 3] [--list]
//
// --before measures a second build the same way in the same run (a build of
// an older commit); --list prints each request of the last visit.

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Share } from '../tests/web/share_process.mjs';
import { askedTwice, DESKTOP, launch, onWire, PHONE, plainXtermPage, visit, weight } from '../tests/web/first_visit.mjs';

const root = new URL('../', import.meta.url).pathname;
const argv = process.argv.slice(2);
const arg = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt);
const bin = arg('--bin');
if (!bin) {
  console.error('usage: web_first_visit_bench.mjs --bin <build/bin> [--dist web/dist] [--before <dist>] [--runs 3] [--list]');
  process.exit(2);
}
const runs = Number(arg('--runs', 3));
const builds = [['ours', resolve(arg('--dist', join(root, 'web/dist')))]];
if (arg('--before')) builds.unshift(['before', resolve(arg('--before'))]);

const tmp = mkdtempSync(join(tmpdir(), 'qv-bench-first-visit-'));
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME);
const kb = (n) => (n / 1024).toFixed(1);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The terminal is up once the shell's prompt is drawn.
const prompt = (page) => page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].some((d) => /[$#] ?$/.test((d.textContent ?? '').replace(/\u00a0/g, ' ').trimEnd())));

async function measure(browser, url, size, ready) {
  const rows = [];
  let last = null;
  for (let i = 0; i < runs; i++) {
    const v = await visit(browser, url, { size, ready });
    rows.push({ ...weight(v.requests), beforePaint: askedTwice(v.requests, v.paint), load: askedTwice(v.requests) });
    last = v;
    await v.ctx.close();
  }
  return {
    requests: median(rows.map((r) => r.requests)),
    body: median(rows.map((r) => r.body)),
    total: median(rows.map((r) => r.total)),
    beforePaint: rows.at(-1).beforePaint,
    load: rows.at(-1).load,
    last,
  };
}

function list(v) {
  for (const r of onWire(v.requests)) console.log(`    ${String(r.body).padStart(7)} ${String(r.headers).padStart(5)}  ${r.worker ? 'sw ' : '   '}${r.method} ${r.path}`);
}

const shares = [];
let browser;
try {
  browser = await launch();
  const results = [];
  for (const [build, zstd] of [['xterm.js', false], ['xterm zstd', true]]) {
    const peer = await plainXtermPage({ zstd });
    for (const size of [DESKTOP, PHONE]) {
      const name = `${size.width}x${size.height}`;
      const p = await measure(browser, peer.url, size, async (page) => (await page.$('.xterm-rows')) !== null);
      results.push({ size: name, build, peer: true, ...p });
    }
    await peer.close();
  }
  for (const [label, dist] of builds) {
    const dir = join(tmp, label);
    mkdirSync(dir);
    const token = 'fv' + Math.random().toString(16).slice(2).padEnd(14, '0');
    const share = new Share({ bin, dist, dir, token });
    shares.push(share);
    await share.start();
    for (const size of [DESKTOP, PHONE]) {
      const m = await measure(browser, `http://127.0.0.1:${share.port}/s/work?k=${token}`, size, prompt);
      results.push({ size: `${size.width}x${size.height}`, build: label, ...m });
    }
    await share.stop();
  }
  console.log('first visit (median of %d; KB = 1024 bytes; bodies as sent, compressed as the server sends them)', runs);
  console.log('ratios against the gzip peer ("xterm.js"), and against the zstd peer ("xterm zstd")');
  console.log('size       build       requests  body KB  with headers KB  body ratio  total ratio  zstd peer: body  total');
  for (const r of results) {
    const peerRow = (build) => results.find((x) => x.size === r.size && x.build === build);
    const ratio = (a, b) => (a / b).toFixed(2) + 'x';
    const gz = peerRow('xterm.js');
    const zst = peerRow('xterm zstd');
    console.log(
      `${r.size.padEnd(10)} ${r.build.padEnd(11)} ${String(r.requests).padStart(8)}  ${kb(r.body).padStart(7)}  ${kb(r.total).padStart(15)}  ${ratio(r.body, gz.body).padStart(10)}  ${ratio(r.total, gz.total).padStart(11)}  ${ratio(r.body, zst.body).padStart(15)}  ${ratio(r.total, zst.total).padStart(5)}`,
    );
  }
  console.log('routes asked more than once (last visit)');
  for (const r of results.filter((x) => !x.peer)) {
    console.log(`${r.size.padEnd(10)} ${r.build.padEnd(10)} before the first paint: ${r.beforePaint.join(', ') || 'none'}; in the whole first load: ${r.load.join(', ') || 'none'}`);
  }
  if (argv.includes('--list'))
    for (const r of results) {
      console.log(`${r.size} ${r.build}: body, headers, request`);
      list(r.last);
    }
} finally {
  await browser?.close().catch(() => {});
  for (const s of shares) await s.stop().catch(() => {});
  rmSync(tmp, { recursive: true, force: true });
}
