// The vault page's first load on a real share, at 1,000, 10,000 and
// 100,000 notes of real shape (bench/real_notes.h, written by
// build/bench/real_vault: 0.5-20 KB, 1-15 links, tags, lists and code, in
// nested folders), in Debian's chromium: the time until the tree and the open note are drawn,
// the requests and the bytes on the wire until the page has settled (the
// open note's text read and worked out, the share's backlinks of it in), the JSON answers over 1 KB that came without a content coding,
// the share's resident memory with the vault open and the page settled, and
// its CPU at rest with the page open (from /proc, over 20 s, given a
// minute). Each search keystroke's time comes with the part of it spent
// waiting for the share's answer (…ShareMs); the rest is the page's.
//
//   node bench/web_vault_load_bench.mjs --bin build/bin [--sizes 1000,10000]
//     [--dist web/dist] [--shots DIR]
//
// With --shots, the largest page is photographed at 390x844 and 1440x900
// into DIR, and its search for two words at both sizes. --dist names the page's files (another build's, to compare).

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Share } from '../tests/web/share_process.mjs';
import { lastSearchWait, timeKeystroke } from './vault_keystroke.mjs';

const root = new URL('../', import.meta.url).pathname;
const args = process.argv.slice(2);
const arg = (k) => (args.includes(k) ? args[args.indexOf(k) + 1] : '');
const bin = arg('--bin') || join(root, 'build/bin');
const shots = arg('--shots');
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');
const SIZES = (arg('--sizes') || '1000,10000,100000').split(',').map(Number);
const dist = arg('--dist') || join(root, 'web/dist');
const realVault = join(root, 'build/bench/real_vault');
const TARGETS = { usableMs: 1000, requests: 20, wireMB: 2, plainJSON: 0, restCpuPerMinute: 0.1, searchCommonMs: 50, searchTwoWordsMs: 50, searchRareMs: 50 };
// a search keystroke may take twice as long past 10,000 notes
const targetOf = (n, k) => (k.startsWith('search') && n > 10000 ? 2 * TARGETS[k] : TARGETS[k]);

function cpuOf(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return (Number(rest[11]) + Number(rest[12])) / 100; // utime + stime, in s
}

function rssMB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

async function measure(n) {
  const tmp = mkdtempSync(join(tmpdir(), 'qv-web-vault-load-'));
  const token = 'bench' + Math.random().toString(16).slice(2).padEnd(13, '0');
  const share = new Share({ bin, dist, dir: tmp, token });
  mkdirSync(share.userHome, { recursive: true });
  const m = spawnSync(join(bin, 'qv-dev'), ['doc', 'migrate'], { env: share.env(), encoding: 'utf8' });
  if (m.status !== 0) throw new Error(`qv doc migrate: ${m.stdout}${m.stderr}`);
  const vault = join(share.home, 'vault', 'machine');
  const made = spawnSync(realVault, [vault, String(n)], { encoding: 'utf8', maxBuffer: 1 << 30 });
  if (made.status !== 0) throw new Error(`real_vault: ${made.stderr}`);
  const paths = made.stdout.trim().split('\n');
  const notePath = paths[5];
  const noteName = notePath.slice(notePath.lastIndexOf('/') + 1, -3);
  await share.start();
  const base = `http://127.0.0.1:${share.port}`;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const out = { n };
  try {
    // the login, then the notes adopted (the first list) before the page is timed
    const ctx = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const login = await ctx.newPage();
    await login.goto(`${base}/vault?k=${token}`);
    await login.waitForFunction(() => document.querySelectorAll('.tree-folder').length > 0, null, { timeout: 120000 });
    await login.close();
    await fetch(`${base}/api/docs`, { headers: { 'x-quorvel-token': token } });
    const page = await ctx.newPage();
    const cdp = await ctx.newCDPSession(page);
    await cdp.send('Network.enable');
    let requests = 0;
    let wire = 0;
    // JSON answers sent without a coding, by request, with their bytes
    let plainJSON = 0;
    const plain = new Map();
    cdp.on('Network.requestWillBeSent', () => requests++);
    cdp.on('Network.responseReceived', (e) => {
      const h = Object.fromEntries(Object.entries(e.response.headers).map(([k, v]) => [k.toLowerCase(), v]));
      if (e.response.mimeType.includes('json') && !h['content-encoding']) plain.set(e.requestId, 0);
    });
    cdp.on('Network.dataReceived', (e) => {
      if (plain.has(e.requestId)) plain.set(e.requestId, plain.get(e.requestId) + e.dataLength);
    });
    cdp.on('Network.loadingFinished', (e) => {
      wire += e.encodedDataLength;
      if (plain.get(e.requestId) > 1024) plainJSON++;
    });
    const note = notePath;
    const t0 = Date.now();
    await page.goto(`${base}/vault?note=${encodeURIComponent(noteName)}`);
    await page.waitForFunction(() => performance.getEntriesByName('qv-vault-tree-painted').length > 0, null, { timeout: 120000 });
    out.usableMs = await page.evaluate(() => performance.getEntriesByName('qv-vault-tree-painted')[0].startTime);
    out.noteDrawn = await page.evaluate((p) => !!document.querySelector(`.vault-tab.active[data-path="${p}"]`), note);
    await page.waitForFunction(() => performance.getEntriesByName('qv-vault-settled').length > 0, null, { timeout: 180000 });
    out.settledMs = Date.now() - t0;
    out.requests = requests;
    out.wireMB = wire / 1048576;
    out.plainJSON = plainJSON;
    out.rssMB = rssMB(share.child.pid);
    if (shots && n === SIZES[SIZES.length - 1]) {
      await page.screenshot({ path: join(shots, `vault-${n}-1440x900.png`) });
      const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
      const p2 = await phone.newPage();
      await p2.goto(`${base}/vault?k=${token}&note=${encodeURIComponent(noteName)}`);
      await p2.waitForFunction(() => performance.getEntriesByName('qv-vault-tree-painted').length > 0, null, { timeout: 120000 });
      await p2.waitForTimeout(1500);
      await p2.screenshot({ path: join(shots, `vault-${n}-390x844.png`) });
      await p2.click('.drawer-toggle');
      await p2.click('.mode[data-mode="search"]');
      await p2.fill('.search-input', 'budget plan');
      await p2.waitForSelector('.search-note', { timeout: 30000 });
      await p2.waitForTimeout(500);
      await p2.screenshot({ path: join(shots, `vault-${n}-search-390x844.png`) });
      await phone.close();
    }
    // a search keystroke, input to drawn, once everything is read: a word
    // nearly every note holds, two words, a name only a few hold
    for (const [typed, key, name] of [['budge', 't', 'searchCommonMs'], ['budget pla', 'n', 'searchTwoWordsMs'], ['goal 12', '3', 'searchRareMs']]) {
      if (!(await page.$('.search-input'))) await page.click('.mode[data-mode="search"]');
      await page.fill('.search-input', typed);
      await page.waitForTimeout(300);
      out[name] = await timeKeystroke(page, key);
      out[name.replace(/Ms$/, 'ShareMs')] = await lastSearchWait(page);
    }
    if (shots && n === SIZES[SIZES.length - 1]) {
      await page.fill('.search-input', 'budget plan');
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(shots, `vault-${n}-search-1440x900.png`) });
    }
    // at rest: the page open, its change stream listening, nothing changing
    await page.waitForTimeout(3000);
    const c0 = cpuOf(share.child.pid);
    await page.waitForTimeout(20000);
    out.restCpuPerMinute = (cpuOf(share.child.pid) - c0) * 3;
  } finally {
    await browser.close();
    await share.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
  return out;
}

const rows = [];
for (const n of SIZES) {
  rows.push(await measure(n));
  console.error(JSON.stringify(rows[rows.length - 1]));
}
console.log('vault page first load on a real share (notes of real shape: 0.5-20 KB, 1-15 links)');
for (const r of rows) {
  const judge = (k) => `${k} ${typeof r[k] === 'number' ? r[k].toFixed(k === 'requests' ? 0 : 3) : r[k]}${k in TARGETS ? (r[k] <= targetOf(r.n, k) ? ' ok' : ` OVER (${targetOf(r.n, k)})`) : ''}`;
  console.log(`${String(r.n).padStart(6)} notes: ${['usableMs', 'noteDrawn', 'settledMs', 'requests', 'wireMB', 'plainJSON', 'rssMB', 'searchCommonMs', 'searchCommonShareMs', 'searchTwoWordsMs', 'searchTwoWordsShareMs', 'searchRareMs', 'searchRareShareMs', 'restCpuPerMinute'].map(judge).join(', ')}`);
}
