// The terminal page's first visit on a real share, in Debian's chromium,
// beside a plain xterm.js page (the npm package's script and style sheet, a
// socket to our ttyd) served two ways: by a small static server whose socket
// goes straight to our ttyd (the peer every ratio is against: no share on its
// way, see plain_ttyd_peer.mjs), and by a share of its own the same way as
// ours: the same server, its pages and assets compressed alike, through the
// same login and terminal socket (what the share itself adds, beside the page's
// own part). Each is visited by a browser that takes gzip only and by
// one that takes zstd (as chromium does), at 1440x900 and 390x844, the builds
// one after the other in each run: the bytes that crossed the wire (encoded
// bodies as sent, and with their headers), the requests (all, and those asked
// before the shell's prompt was drawn), when the prompt was drawn after the
// navigation began, where that time went (the page's first byte and parse,
// /token asked, the socket made, open, its first message sent and received),
// and the share's routes asked more than once. A fresh browser context each
// time: no cache, no service worker.
//
//   node bench/web_first_visit_bench.mjs --bin build/bin [--dist web/dist]
//        [--before <another built dist> [--before-bin <its programs>]] [--runs 5] [--list]
//
// --before measures a second build the same way in the same run (a build of
// an older commit, with the share of --before-bin); --list prints each
// request of the last visit.

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Share } from '../tests/web/share_process.mjs';
import { PlainTtydPeer } from './plain_ttyd_peer.mjs';
import { askedTwice, DESKTOP, launch, onWire, PHONE, PROMPT_SEEN, visit, weight, writePlainXtermDist } from '../tests/web/first_visit.mjs';

const root = new URL('../', import.meta.url).pathname;
const argv = process.argv.slice(2);
const arg = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt);
const bin = arg('--bin');
if (!bin) {
  console.error('usage: web_first_visit_bench.mjs --bin <build/bin> [--dist web/dist] [--before <dist> [--before-bin <bin>]] [--runs 5] [--list]');
  process.exit(2);
}
const runs = Number(arg('--runs', 5));

const tmp = mkdtempSync(join(tmpdir(), 'qv-bench-first-visit-'));
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME);
const plainDist = join(tmp, 'plain-dist');
writePlainXtermDist(plainDist);

// the plain page straight to ttyd first: every other build's ratios are against it
const builds = [
  { label: 'ttyd', dist: plainDist, bin, plain: true, peer: true },
  { label: 'xterm.js', dist: plainDist, bin },
];
if (arg('--before')) builds.push({ label: 'before', dist: resolve(arg('--before')), bin: resolve(arg('--before-bin', bin)) });
builds.push({ label: 'ours', dist: resolve(arg('--dist', join(root, 'web/dist'))), bin });
const codings = [
  { name: 'gzip', accept: 'gzip, deflate' },
  { name: 'zstd', accept: null },
];

const kb = (n) => (n / 1024).toFixed(1);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs, f) => `${f(median(xs))} (${f(sorted(xs)[0])}-${f(sorted(xs).at(-1))})`;

// Where a visit's time went: ms after the navigation began to the page's
// first byte, its parse, the socket's token asked, the socket made, open, its
// first message sent (the size) and received, and the prompt drawn.
const PHASES = ['page', 'parsed', 'token', 'made', 'open', 'sent', 'output', 'prompt'];
function phases(v) {
  const token = v.requests.find((r) => r.path === '/token' && !r.worker);
  const since = (t) => (t ? t - v.start : NaN);
  return {
    page: since(v.marks?.response),
    parsed: since(v.marks?.parsed),
    token: since(token?.startedAt),
    made: since(v.socket?.made),
    open: since(v.socket?.open),
    sent: since(v.socket?.sent),
    output: since(v.socket?.first),
    prompt: since(v.prompt),
  };
}

function list(v) {
  for (const r of onWire(v.requests)) {
    const at = Math.round(r.startedAt - v.start);
    const mark = v.prompt && r.startedAt > v.prompt ? ' ' : '*';
    console.log(`    ${String(at).padStart(5)}${mark} ${String(r.body).padStart(7)} ${String(r.headers).padStart(5)} ${r.coding.padEnd(4)} ${r.worker ? 'sw ' : '   '}${r.method} ${r.path}`);
  }
}

const shares = [];
let browser;
try {
  for (const b of builds) {
    const dir = join(tmp, b.label.replace(/\W/g, '_'));
    mkdirSync(dir);
    b.token = 'fv' + Math.random().toString(16).slice(2).padEnd(14, '0');
    b.share = b.peer ? new PlainTtydPeer({ bin: b.bin, dist: b.dist, dir }) : new Share({ bin: b.bin, dist: b.dist, dir, token: b.token });
    shares.push(b.share);
    await b.share.start();
  }
  browser = await launch();
  const results = [];
  for (const coding of codings)
    for (const size of [DESKTOP, PHONE]) {
      const rows = new Map(builds.map((b) => [b.label, []]));
      for (let i = 0; i < runs; i++)
        for (const b of builds) {
          const url = b.peer ? `http://127.0.0.1:${b.share.port}/s/work` : `http://127.0.0.1:${b.share.port}/s/work?k=${b.token}`;
          const v = await visit(browser, url, { size, accept: coding.accept, ready: (page) => page.evaluate(PROMPT_SEEN) });
          if (!v.prompt) throw new Error(`${b.label} at ${size.width}x${size.height} (${coding.name}): no prompt was drawn`);
          const w = weight(v.requests);
          const beforePrompt = onWire(v.requests).filter((r) => r.startedAt <= v.prompt).length;
          rows.get(b.label).push({ ...w, beforePrompt, prompt: v.prompt - v.start, phases: phases(v), v });
          await v.ctx.close();
        }
      const plain = rows.get('ttyd');
      for (const b of builds) {
        const r = rows.get(b.label);
        results.push({
          coding: coding.name,
          size: `${size.width}x${size.height}`,
          build: b.label,
          plain: !!b.plain,
          requests: median(r.map((x) => x.requests)),
          beforePrompt: median(r.map((x) => x.beforePrompt)),
          body: median(r.map((x) => x.body)),
          total: median(r.map((x) => x.total)),
          prompt: r.map((x) => x.prompt),
          // each run's time against the plain page's of the same run
          promptRatio: r.map((x, i) => x.prompt / plain[i].prompt),
          bodyRatio: median(r.map((x) => x.body)) / median(plain.map((x) => x.body)),
          totalRatio: median(r.map((x) => x.total)) / median(plain.map((x) => x.total)),
          twiceBeforePaint: askedTwice(r.at(-1).v.requests, r.at(-1).v.paint),
          twice: askedTwice(r.at(-1).v.requests),
          last: r.at(-1).v,
          phases: Object.fromEntries(PHASES.map((k) => [k, median(r.map((x) => x.phases[k]))])),
        });
      }
    }
  console.log('first visit: median of %d runs (range); KB = 1024 bytes, bodies as sent; ratios against the plain xterm.js page straight to ttyd (ttyd); xterm.js: that page through a share', runs);
  console.log('coding  size       build     requests  before prompt  body KB  with headers KB  body ratio  total ratio  prompt ms          prompt ratio');
  for (const r of results) {
    console.log(
      `${r.coding.padEnd(7)} ${r.size.padEnd(10)} ${r.build.padEnd(9)} ${String(r.requests).padStart(8)}  ${String(r.beforePrompt).padStart(13)}  ${kb(r.body).padStart(7)}  ${kb(r.total).padStart(15)}  ${(r.bodyRatio.toFixed(2) + 'x').padStart(10)}  ${(r.totalRatio.toFixed(2) + 'x').padStart(11)}  ${spread(r.prompt, (x) => Math.round(x)).padEnd(17)}  ${r.plain ? '' : spread(r.promptRatio, (x) => x.toFixed(2) + 'x')}`,
    );
  }
  console.log('where the time went: median ms after the navigation began, to the page\'s first byte, its parse, /token asked, the socket made, open, its first message sent and received, the prompt');
  console.log(`coding  size       build     ${PHASES.map((k) => k.padStart(7)).join('')}`);
  for (const r of results) console.log(`${r.coding.padEnd(7)} ${r.size.padEnd(10)} ${r.build.padEnd(9)} ${PHASES.map((k) => String(Math.round(r.phases[k])).padStart(7)).join('')}`);
  console.log('routes asked more than once (last visit)');
  for (const r of results.filter((x) => !x.plain))
    console.log(`${r.coding.padEnd(7)} ${r.size.padEnd(10)} ${r.build.padEnd(9)} before the first paint: ${r.twiceBeforePaint.join(', ') || 'none'}; in the whole first load: ${r.twice.join(', ') || 'none'}`);
  if (argv.includes('--list'))
    for (const r of results) {
      console.log(`${r.coding} ${r.size} ${r.build}: ms after the navigation began (* by the prompt), body, headers, coding, request`);
      list(r.last);
    }
} finally {
  await browser?.close().catch(() => {});
  for (const s of shares) await s.stop().catch(() => {});
  rmSync(tmp, { recursive: true, force: true });
}
