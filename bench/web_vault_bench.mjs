// The vault page in Debian's chromium on a vault of 10,000 notes in 200
// folders and one note of 1 MB: the first paint of the tree, opening the 1 MB
// note, and one search keystroke; the median of five runs of each.
//
//   node bench/web_vault_bench.mjs                    (web/dist must be built)
//   node bench/web_vault_bench.mjs --bin build/bin    (against a real share)
//
// Without --bin the page talks to a stand-in of the share's vault routes
// (tests/web/vault_standin.mjs) over the same folder; with it, to qv-dev with
// a temporary home whose machine vault holds the notes (`qv doc migrate`).
// Times are the page's own: from the navigation's start and from the end of
// the snapshot's answer, from the click (once the page has read and worked
// out all it loads), and from the keystroke, each to the frame after the
// result is drawn.

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeVault, vaultStandin } from '../tests/web/vault_standin.mjs';
import { Share } from '../tests/web/share_process.mjs';
import { timeKeystroke } from './vault_keystroke.mjs';

const root = new URL('../', import.meta.url).pathname;
const args = process.argv.slice(2);
const bin = args.includes('--bin') ? args[args.indexOf('--bin') + 1] : '';
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');
const RUNS = 5;
const TARGETS = { tree: 300, treePage: 300, treeOwn: 300, open: 200, keystroke: 50 };

const tmp = mkdtempSync(join(tmpdir(), 'qv-web-vault-bench-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// ~1 MB of ordinary note text: headings, paragraphs, lists, links and tags.
function bigNote() {
  const out = [];
  for (let i = 0; out.join('\n').length < 1024 * 1024; i++) {
    out.push(`## Part ${i}`, '', `Words about part ${i}, the budget and the plan, with a [[Note ${i}]] link and #big/part${i % 7}. `.repeat(6), '', `- item ${i}`, `- another with **bold** and \`code\``, '');
  }
  return `# Big\n\n${out.join('\n')}`;
}

let server = null;
let share = null;
let base = '';
let vault = '';
if (bin) {
  process.env.HOME = join(tmp, 'user');
  mkdirSync(process.env.HOME, { recursive: true });
  const token = 'bench' + Math.random().toString(16).slice(2).padEnd(13, '0');
  share = new Share({ bin, dist: join(root, 'web/dist'), dir: tmp, token });
  const m = spawnSync(join(bin, 'qv-dev'), ['doc', 'migrate'], { env: share.env(), encoding: 'utf8' });
  if (m.status !== 0) throw new Error(`qv doc migrate: ${m.stdout}${m.stderr}`);
  vault = join(share.home, 'vault', 'machine');
  const keep = join(tmp, 'made');
  makeVault(keep);
  spawnSync('cp', ['-a', `${keep}/.`, vault]);
  writeFileSync(join(vault, 'Big.md'), bigNote());
  await share.start();
  base = `http://127.0.0.1:${share.port}`;
  share.loginQuery = `k=${token}`;
} else {
  vault = join(tmp, 'vault');
  makeVault(vault);
  writeFileSync(join(vault, 'Big.md'), bigNote());
  server = vaultStandin({ dist: join(root, 'web/dist'), vault });
  base = `http://127.0.0.1:${await server.listen()}`;
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const times = { tree: [], treePage: [], treeOwn: [], open: [], keystroke: [] };
try {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // the end of a measure: the first moment after the next frame is painted
  // (a message, which comes before the page's idle work)
  await ctx.addInitScript(() => {
    window.afterFrame = (run) =>
      requestAnimationFrame(() => {
        const c = new MessageChannel();
        c.port1.onmessage = run;
        c.port2.postMessage(0);
      });
  });
  if (share) await (await ctx.newPage()).goto(`${base}/vault?${share.loginQuery}`);
  for (let run = 0; run < RUNS; run++) {
    const page = await ctx.newPage();
    await page.goto(`${base}/vault`);
    await page.waitForFunction(() => performance.getEntriesByName('qv-vault-tree-painted').length > 0, null, { timeout: 60000 });
    const [answered, parsed, painted] = await page.evaluate(() => [
      performance.getEntriesByType('resource').find((r) => new URL(r.name).pathname === '/api/docs/vault/snapshot').responseEnd,
      performance.getEntriesByName('qv-vault-snapshot')[0].startTime,
      performance.getEntriesByName('qv-vault-tree-painted')[0].startTime,
    ]);
    times.tree.push(painted);
    times.treePage.push(painted - answered);
    times.treeOwn.push(painted - parsed);
    // the rest of the first load (texts read, tags and links worked out)
    // ends before a note is opened
    await page.waitForFunction(() => performance.getEntriesByName('qv-vault-settled').length > 0, null, { timeout: 120000 });
    const rows = await page.$$eval('.tree-folder', (r) => r.length);
    // (a share's vault has its own folders beside the 200)
    if (rows < 200) throw new Error(`the tree shows ${rows} folders`);

    times.open.push(
      await page.evaluate(
        () =>
          new Promise((done) => {
            const t0 = performance.now();
            const seen = new MutationObserver(() => {
              if (!document.querySelector('.vault-tab.active[data-path="Big.md"]') || !document.querySelector('.note-read h2')) return;
              seen.disconnect();
              afterFrame(() => done(performance.now() - t0));
            });
            seen.observe(document.body, { childList: true, subtree: true });
            document.querySelector('.tree-note[data-path="Big.md"]').click();
          }),
      ),
    );

    await page.click('.mode[data-mode="search"]');
    await page.fill('.search-input', `topic ${10 + run}`);
    await page.waitForSelector('.search-note');
    times.keystroke.push(await timeKeystroke(page, String(run)));
    const hits = await page.$$eval('.search-note', (r) => r.length);
    if (!hits) throw new Error('the keystroke found nothing');
    await page.close();
  }
} finally {
  await browser.close();
  await server?.close();
  await share?.stop();
  rmSync(tmp, { recursive: true, force: true });
}

const line = (what, key, unit = 'ms') => {
  const m = median(times[key]);
  console.log(`${what.padEnd(44)} median ${m.toFixed(1)} ${unit} (target < ${TARGETS[key]}) runs ${times[key].map((t) => t.toFixed(1)).join(', ')} ${m < TARGETS[key] ? 'ok' : 'OVER'}`);
};
console.log(`vault page, 10,000 notes in 200 folders, ${bin ? 'a real share' : 'the stand-in share'}, ${RUNS} runs`);
line('first paint of the tree (from navigation)', 'tree');
line("  from the snapshot's answer (JSON, index, paint)", 'treePage');
line('  from the snapshot parsed (index, paint)', 'treeOwn');
line('opening the 1 MB note (click to drawn)', 'open');
line('a search keystroke (input to drawn)', 'keystroke');
