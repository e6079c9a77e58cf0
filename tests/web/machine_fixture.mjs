// The machine views in Debian's chromium against a fixture server that
// serves the answers recorded from a real share (tests/web/fixtures/
// machine.json, checked against the share by share_views_e2e.mjs drift),
// each case changing only the figures it is about: memory grades, terminal
// figures, ghost shells and their clean-up, the guard chip, the hooks bar,
// what's new after an upgrade and the uploads' keep choice.
//
// Usage: node tests/web/machine_fixture.mjs   (web/dist must be built)

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TYPES, serveDistFile } from './dist_files.mjs';
import { checker, sleep, until } from './checks.mjs';

const root = new URL('../../web/', import.meta.url).pathname;
const dist = join(root, 'dist');
const require = createRequire(join(root, 'package.json'));
const { chromium } = require('playwright-core');
const { TtySocket } = await import('./tty_socket.mjs');
const tty = new TtySocket('tok-' + process.pid);
const tmp = mkdtempSync(join(tmpdir(), 'qv-web-machine-'));
const recorded = JSON.parse(readFileSync(new URL('./fixtures/machine.json', import.meta.url), 'utf8'));

const ACTIONS = ['goto-window', 'next-window', 'prev-window', 'new-window', 'rename-window', 'select-pane'];
const clone = (v) => JSON.parse(JSON.stringify(v));
const GiB = 1024 ** 3;

// ---- the recorded answers, and what a case changes ----

let fx;
function reset() {
  fx = Object.fromEntries(Object.entries(recorded).map(([k, v]) => [k, clone(v)]));
  fx.agents.body.panes = [{ id: '%1', session: 'work', window: 0, pane: 0, agent: 'claude', state: 'idle' }];
}

// memory at a share of the total, no swap
function memoryAt(fraction) {
  const m = fx.metrics.body;
  m.machine.memTotal = 16 * GiB;
  m.machine.swapTotal = 0;
  for (const s of m.samples) Object.assign(s, { memUsed: Math.round(fraction * 16 * GiB), swapUsed: 0, swapTotal: 0 });
}

const now = Date.now();
const ghostList = [
  { tty: '/dev/pts/7', procs: 1, startedAt: now - 3 * 86400e3, ageSec: 3 * 86400, cwd: '/home/kim/src/app', argv: '-bash -l', pids: [701] },
  { tty: '/dev/pts/8', procs: 2, startedAt: now - 7200e3, ageSec: 7200, cwd: '/home/kim/src/app', argv: 'zsh', pids: [801, 802] },
  { tty: '/dev/pts/9', procs: 1, startedAt: now - 600e3, ageSec: 600, cwd: '/', argv: 'sh', pids: [901] },
];
function ghosts(level = 'warn') {
  fx.health.body.ptys = { ...fx.health.body.ptys, max: 256, used: 230, level };
  fx.ptys = { status: 200, body: { ...fx.ptys.body, supported: true, ptys: fx.health.body.ptys, ghosts: { ttys: clone(ghostList), shells: 3, scannedAt: Date.now() } } };
}

const requests = [];
function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json;charset=utf-8', 'cache-control': 'no-store' });
  res.end(JSON.stringify(body) + '\n');
}
const recordedAnswer = (res, a) => json(res, a.status, a.body);

function page(res) {
  const config = JSON.stringify({ session: 'work', build: 'abcd1234', actions: ACTIONS, mux: 'tmux', muxLabel: 'tmux', ...(fx.account ? { account: { who: 'kim@example.invalid' } } : {}) });
  const text = readFileSync(join(dist, 'terminal.html'), 'utf8').replace('"__QUORVEL_CONFIG__"', config.replace(/</g, '\\u003c'));
  res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
  res.end(text);
}

const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  let raw = '';
  req.on('data', (d) => (raw += d));
  req.on('end', () => {
    const body = raw ? JSON.parse(raw) : undefined;
    requests.push({ method: req.method, path: url.pathname, query: url.search, body });
    const p = url.pathname;
    if (p === '/token') return json(res, 200, { token: tty.token });
    if (p === '/api/metrics/stream') {
      // the stream client falls back to server-sent events after two sockets
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      res.write(`event: snapshot\ndata: ${JSON.stringify(fx.metrics.body)}\n\n`);
      return; // held open
    }
    if (p === '/api/ptys/clean') {
      const dry = !body?.run;
      const states = fx.cleanStates ?? {};
      const ttys = (body?.ttys ?? []).map((t) => ({ tty: t, pids: [1], state: dry ? (states[t] === 'changed' ? 'changed' : 'would-clean') : states[t] ?? 'cleaned' }));
      const cleaned = ttys.filter((t) => t.state === 'cleaned').map((t) => t.tty);
      if (!dry) fx.ptys.body.ghosts.ttys = fx.ptys.body.ghosts.ttys.filter((t) => !cleaned.includes(t.tty));
      return json(res, 200, { ttys, freed: dry ? 0 : cleaned.length, ...(dry ? {} : { after: fx.ptys.body }) });
    }
    if (p === '/api/uploads/keep' && req.method === 'PUT') {
      fx.uploads.body.keepDays = body.keepDays;
      return json(res, 200, { ...fx.keep.body, keepDays: body.keepDays });
    }
    const route = { '/api/version': 'version', '/api/metrics': 'metrics', '/api/health': 'health', '/api/ptys': 'ptys', '/api/usage': 'usage', '/api/agents': 'agents', '/api/uploads': 'uploads', '/api/whatsnew': 'whatsnew', '/api/machines': 'machines' }[p];
    if (route) return recordedAnswer(res, fx[route]);
    if (p === '/api/windows') return json(res, 200, [{ index: 0, id: '@0', name: 'sh', active: true }]);
    if (p === '/api/sessions') return json(res, 200, [{ name: 'work', windows: 1 }]);
    if (p === '/api/action') return json(res, 200, { ok: true });
    if (p === '/api/hooks/install') return json(res, 200, { results: [{ agent: body.agents[0], ok: true }] });
    if (/^\/s\/work\/?$/.test(p)) return page(res);
    if (serveDistFile(res, dist, p)) return;
    json(res, 404, { error: 'not found' });
  });
});
server.on('upgrade', (req, sock) => {
  if (new URL(req.url, 'http://x').pathname === '/ws') tty.upgrade(req, sock);
  else sock.destroy();
});

const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);
const text = (tab, sel) => tab.textContent(sel, { timeout: 2000 }).catch(() => null);

await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
let browser;
const errors = [];

// A fresh page; `seed` runs in it before the page's own scripts.
async function open(width, height, seed) {
  const ctx = await browser.newContext({ viewport: { width, height } });
  if (seed) await ctx.addInitScript(seed.fn, seed.arg);
  const tab = (current = await ctx.newPage());
  tab.on('pageerror', (e) => errors.push(String(e)));
  await tab.goto(`${base}/s/work`);
  await tab.waitForSelector('.xterm', { timeout: 30000 });
  return { ctx, tab };
}

try {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const seen = { fn: (v) => localStorage.setItem('quorvel.whatsNew.seen', JSON.stringify({ vm: v })), arg: '0.4.0' };

  // ---- memory grades ----
  for (const [pct, level, title] of [
    [0.96, 'critical', 'this machine · memory 96% · critical'],
    [0.88, 'warn', 'this machine · memory 88% · warn'],
    [0.5, 'ok', 'this machine'],
  ]) {
    reset();
    memoryAt(pct);
    const { ctx, tab } = await open(1280, 800, seen);
    const reading = await until(async () => ((await text(tab, '.status-metrics')) || null), 8000);
    await check(`${pct * 100} % of memory in use reads "mem ${pct * 100}%" at level ${level}`, reading === `mem ${pct * 100}%` && (await tab.getAttribute('.status-metrics', 'class')).includes(`level-${level}`), `${reading} ${await tab.getAttribute('.status-metrics', 'class')}`);
    await ctx.close();
    const phone = await open(390, 844, seen);
    await until(() => phone.tab.isVisible('.top .spark'), 8000);
    const spark = await until(async () => ((await phone.tab.getAttribute('.top .spark', 'title')) === title ? title : null), 8000);
    await check(`the spark line is titled "${title}", marked unless ok`, !!spark && (level === 'ok') === !(await phone.tab.$('.spark .spark-warn')), await phone.tab.getAttribute('.top .spark', 'title'));
    await phone.ctx.close();
  }

  // ---- terminal figures ----
  for (const [level, shown] of [['ok', false], ['warn', true], ['critical', true]]) {
    reset();
    fx.health.body.ptys = { ...fx.health.body.ptys, max: 256, used: 230, ghosts: 12, level };
    const { ctx, tab } = await open(1280, 800, seen);
    await until(() => requests.some((r) => r.path === '/api/health'), 5000);
    // a chip to come is waited for; one that stays hidden is looked at after
    // the answer had time to be drawn
    const chip = shown ? !!(await until(() => tab.isVisible('.pty-chip'), 3000)) : (await sleep(300), await tab.isVisible('.pty-chip'));
    await check(`the terminal chip ${shown ? 'shows' : 'stays hidden'} at level ${level}, even with ghosts`, chip === shown);
    if (shown) await check('its text and title', (await text(tab, '.pty-chip')) === 'PTY 230/256' && (await tab.getAttribute('.pty-chip', 'title')) === `230 of 256 terminals in use, 12 by ghost shells (${level === 'critical' ? 'critical' : 'warning'}). Click to review.`);
    await ctx.close();
  }

  // ---- ghost shells ----
  reset();
  ghosts();
  fx.cleanStates = { '/dev/pts/7': 'changed', '/dev/pts/8': 'changed', '/dev/pts/9': 'changed' };
  let { ctx, tab } = await open(1280, 800, seen);
  await tab.waitForSelector('.desk-status .pty-chip:not(.hidden)', { timeout: 24000 });
  await tab.click('.pty-chip');
  await tab.waitForSelector('.ghost-group', { timeout: 24000 });
  await check('the ghost view counts shells and processes', ((await text(tab, '.ghost-summary span')) ?? '') === '3 ghost shells · 4 processes · 230 of 256');
  const groups = await tab.$$eval('.ghost-group > summary', (ss) => ss.map((s) => s.textContent));
  await check('grouped by folder, home as "~", the folder-less group last', JSON.stringify(groups) === JSON.stringify(['app ~/src 2 · 2h–3dClean up 2', 'No folder (/) 1 · 10mClean up 1']), JSON.stringify(groups));
  await check('the folder-less group starts folded', (await tab.$$eval('.ghost-group', (gs) => gs.map((g) => g.open))).join() === 'true,false');
  await check('a login shell reads "bash (login)"', (await tab.$$eval('.ghost-cmd', (cs) => cs.map((c) => c.textContent))).includes('bash (login)'));
  const before = requests.length;
  await tab.click('.ghost-summary button');
  const nothing = await until(async () => ((await text(tab, '.ghost-message')) || null), 5000);
  await check('a dry run that finds every shell changed says so', nothing === 'Nothing to clean up: these changed since the list was read.', JSON.stringify(nothing));
  const cleans = requests.slice(before).filter((r) => r.path === '/api/ptys/clean');
  await check('and asks nothing and runs nothing', !(await tab.$('.confirm')) && cleans.length === 1 && !cleans[0].body.run, JSON.stringify(cleans.map((c) => c.body)));
  // one row, confirmed
  fx.cleanStates = {};
  await tab.click('.ghost-row[data-tty="/dev/pts/7"] summary button');
  await tab.waitForSelector('.confirm', { timeout: 15000 });
  await check('one row asks first, naming what it ends', ((await text(tab, '.confirm')) ?? '').startsWith('Clean up this ghost shell?Ends bash (login) on /dev/pts/7, started 3 days ago in ~/src/app.'), await text(tab, '.confirm'));
  await tab.keyboard.press('Enter');
  const cancelled = await until(async () => !(await tab.$('.confirm')), 2000);
  await check('Enter cancels', !!cancelled && !requests.some((r) => r.body?.run));
  await tab.click('.ghost-row[data-tty="/dev/pts/7"] summary button');
  await tab.click('.confirm-go');
  const done = await until(async () => ((await text(tab, '.ghost-message')) || '').startsWith('Cleaned up') && text(tab, '.ghost-message'), 5000);
  await check('the clean-up says what it freed', done === 'Cleaned up 1 · 1 terminal freed', JSON.stringify(done));
  await check('and the list no longer has it', !(await tab.$('.ghost-row[data-tty="/dev/pts/7"]')));
  await ctx.close();

  // ---- usage guard ----
  reset();
  fx.usage.body.guard = { on: true, agents: [{ agent: 'claude', state: 'go', left: 0.42, timeLeft: 0.3, guarded: true }, { agent: 'codex', state: 'nodata', guarded: false }] };
  ({ ctx, tab } = await open(1280, 800, seen));
  const guard = await until(async () => ((await text(tab, '.desk-status .guard-chip')) || null), 8000);
  await check('the guard chip gives the smallest share left', guard === 'guard 42%', JSON.stringify(guard));
  await check('its title explains each agent', ((await tab.getAttribute('.guard-chip', 'title')) ?? '').includes('Codex: no data (no reading), a loop goes on. Codex does not stop for a Stop hook: not guarded'));
  await ctx.close();

  // ---- hooks bar ----
  reset();
  fx.agents.body.hookSets = { claude: { state: 'partial', required: 2 } };
  ({ ctx, tab } = await open(1280, 800, seen));
  await check('the hooks bar offers the watched agent\'s hooks', (await until(async () => ((await text(tab, '.hooks-bar .hooks-text')) === "Agent hooks aren't fully installed" ? true : null), 8000)) === true);
  await tab.click('.hooks-bar button:text-is("Close")');
  await check('Close remembers the state shown', (await tab.evaluate(() => localStorage.getItem('quorvel.hooksbar'))) === JSON.stringify({ seen: { claude: 'partial' }, never: false }));
  await tab.reload();
  await tab.waitForSelector('.xterm');
  await until(() => requests.filter((r) => r.path === '/api/agents').length > 2, 3000);
  await sleep(500);
  await check('and stays closed while the state is the same', await tab.isHidden('.hooks-bar'));
  fx.agents.body.hookSets.claude.state = 'none';
  await tab.reload();
  await check('the bar comes back when the state becomes "none"', !!(await until(() => tab.isVisible('.hooks-bar'), 8000)));
  const installs = requests.length;
  await tab.click('.hooks-bar button:text-is("Install")');
  const installed = await until(async () => ((await text(tab, '.hooks-bar')) ?? '').startsWith('Agent hooks installed.') && text(tab, '.hooks-bar'), 5000);
  await check('Install asks for that agent and says what to do next', installed === 'Agent hooks installed. Restart Claude Code, or open /hooks in it, for running sessions to pick this up.' && JSON.stringify(requests.slice(installs).find((r) => r.path === '/api/hooks/install')?.body) === '{"agents":["claude"]}', JSON.stringify(installed));
  await ctx.close();

  // ---- what's new after an upgrade ----
  reset();
  fx.version.body.version = '1.4.0';
  fx.whatsnew = {
    status: 200,
    body: {
      version: '1.4.0',
      releases: [
        { version: '1.5.0', date: '2026-12-01', changes: ['not yet'] },
        { version: '1.4.0', date: '2026-11-20T10:00:00Z', title: 'Faster panes', notes: 'Panes **open** faster. <img src=x onerror="window.__pwned=1"> [more](https://example.invalid/notes)', changes: ['panes: open faster', 'fix a crash'] },
        { version: '1.3.1', date: '2026-11-02', changes: ['fix the key bar; on phones'] },
        { version: '1.3.0', date: '2026-10-20', changes: ['a new graph'] },
        { version: '1.2.0', date: '2026-10-01', changes: ['older'] },
        ...Array.from({ length: 9 }, (_, i) => ({ version: `1.1.${i}`, date: '2026-01-01', changes: ['old'] })),
      ],
    },
  };
  ({ ctx, tab } = await open(1280, 800, { fn: (v) => sessionStorage.getItem('x') || (sessionStorage.setItem('x', '1'), localStorage.setItem('quorvel.whatsNew.seen', JSON.stringify({ vm: v }))), arg: '1.2.0' }));
  await tab.waitForSelector('.release.fresh', { timeout: 24000 });
  await check('the head counts the releases since the stored one', (await text(tab, '.whatsnew-sub')) === '3 releases since v1.2.0');
  await check('1.4.0 and 1.3.x are fresh, newest first', JSON.stringify(await tab.$$eval('.release.fresh', (rs) => rs.map((r) => r.dataset.version))) === '["1.4.0","1.3.1","1.3.0"]');
  await check('the running one is marked and dated by its first 10 characters', ((await text(tab, '.release[data-version="1.4.0"] .release-head')) ?? '') === "1.4.0You're on this one2026-11-20");
  await check('a title from the first change up to ";"', (await text(tab, '.release[data-version="1.3.1"] .release-title')) === 'fix the key bar');
  await check('notes through the Markdown module: emphasis kept, raw HTML inert, links in a new tab', (await tab.$$eval('.release[data-version="1.4.0"] .release-notes strong', (s) => s.length)) === 1 && !(await tab.$('.release-notes img')) && (await tab.evaluate(() => window.__pwned)) === undefined && (await tab.getAttribute('.release-notes a', 'target')) === '_blank');
  await check('changes fold behind their count when there are notes', (await text(tab, '.release[data-version="1.4.0"] details summary')) === '▸ 2 changes');
  await check('earlier ones: 5 at first', (await tab.$$eval('.earlier .release', (rs) => rs.length)) === 5);
  await tab.click('button:text-is("Show more")');
  await check('then 10 more (all 10 here)', (await tab.$$eval('.earlier .release', (rs) => rs.length)) === 10 && (await tab.isHidden('button:text-is("Show more")')));
  await check('the running version is stored', (await tab.evaluate(() => localStorage.getItem('quorvel.whatsNew.seen'))) === JSON.stringify({ vm: '1.4.0' }));
  await tab.keyboard.press('Escape');
  await tab.click('.side-foot button:text-is("What\'s new")');
  await until(async () => ((await text(tab, '.whatsnew-sub')) === 'qv v1.4.0' ? true : null), 5000);
  await check('opened by hand only 1.4.0 is fresh', JSON.stringify(await tab.$$eval('.release.fresh', (rs) => rs.map((r) => r.dataset.version))) === '["1.4.0"]');
  await ctx.close();
  // the recorded failure of a share that cannot reach the changelog
  reset();
  ({ ctx, tab } = await open(1280, 800, seen));
  await tab.click('.side-foot button:text-is("What\'s new")');
  const failed = await until(async () => ((await text(tab, '.sheet .note')) ?? '').startsWith('Could not read') && text(tab, '.sheet .note'), 5000);
  await check('a changelog that cannot be read says why and offers to try again', failed === `Could not read the changelog: ${recorded.whatsnew.body.error}` && (await tab.isVisible('.sheet button:text-is("Try again")')), JSON.stringify(failed));
  await ctx.close();

  // ---- uploads ----
  reset();
  fx.uploads.body.keepDays = 14;
  fx.uploads.body.entries = [
    { name: 'shots', kind: 'dir', items: 3 },
    { name: 'photo.png', kind: 'file', size: 1500000, modified: Date.now(), type: 'image/png' },
    { name: 'draw.svg', kind: 'file', size: 900, modified: Date.now(), type: 'image/svg+xml' },
  ];
  fx.uploads.body.usage = { ...fx.uploads.body.usage, files: 4, bytes: 1502700 };
  ({ ctx, tab } = await open(1280, 800, seen));
  await tab.click('.desk-side .side-link:text-is("Uploads")');
  await tab.waitForSelector('.sheet select.keep', { timeout: 24000 });
  const keep = await tab.$$eval('select.keep option', (os) => os.map((o) => [o.textContent, o.selected]));
  await check('a stored keep of 14 days is its own choice, chosen', JSON.stringify(keep.at(-1)) === '["Keep 14 days",true]' && keep.length === 6, JSON.stringify(keep));
  await check('the usage line in 1,000-based units', ((await text(tab, '.uploads-usage')) ?? '').startsWith('1.5 MB in 4 files · '), await text(tab, '.uploads-usage'));
  await check('folders and files as rows', JSON.stringify(await tab.$$eval('.upload-name', (bs) => bs.map((b) => b.textContent))) === '["▸ shots","photo.png","draw.svg"]');
  await tab.selectOption('select.keep', '30');
  const put = await until(() => requests.find((r) => r.path === '/api/uploads/keep' && r.method === 'PUT'), 5000);
  await check('a new keep choice is sent', put?.body?.keepDays === 30, JSON.stringify(put?.body));
  await check('and flashed in lower case', !!(await until(async () => (await text(tab, '.flash')) === 'keep 30 days', 3000)));
  await tab.waitForSelector('.sheet select.keep', { timeout: 15000 });
  const opened = [];
  ctx.on('page', (p) => opened.push(p.url()));
  await tab.click('.upload-name:text-is("photo.png")');
  await until(() => opened.length, 3000);
  await check('a picture opens inline in a new tab', opened.some((u) => u.includes('/api/uploads/file?path=photo.png&inline=1')), JSON.stringify(opened));
  await check('an SVG is offered for download only, never inline', (await tab.$$eval('.upload-row a[download]', (as) => as.map((a) => a.getAttribute('href')))).includes('/api/uploads/file?path=draw.svg'));
  await ctx.close();

  // ---- my machines (a signed-in phone) ----
  for (const [what, answer, want] of [
    ['the recorded answer of a share that is not signed in', null, ['The machine list is not available from here. Open the dashboard']],
    ['an account with an online and an asleep machine', { status: 200, body: [{ slug: 'vm', hostname: 'vm', online: true }, { slug: 'laptop', name: 'Laptop', online: true, sessions: 2 }, { slug: 'nas', name: 'NAS', status: { state: 'asleep' } }] }, ['✓vm', 'OTHER MACHINES', 'Laptop2 sessions', 'NASasleep']],
  ]) {
    reset();
    fx.account = true;
    if (answer) fx.machines = answer;
    const ph = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    await ph.addInitScript(seen.fn, seen.arg);
    const t = (current = await ph.newPage());
    t.on('pageerror', (e) => errors.push(String(e)));
    await t.goto(`${base}/s/work`);
    await t.waitForSelector('.floating button[title="new"]', { timeout: 30000 });
    // the head at its fullest: the recorded build is not the page's, so it offers the update
    await t.waitForSelector('.changes-button', { timeout: 30000 });
    await t.waitForSelector('.top .update:not(.hidden)', { timeout: 30000 });
    // (against the screen's 390 px: a phone's browser widens its viewport to a page wider than it)
    const over = await t.evaluate(() => {
      const head = document.querySelector('.top');
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const [name, tools, buttons] = [box('.top .status'), box('.top .head-tools'), box('.floating')];
      return { wide: Math.max(head.scrollWidth, innerWidth) - 390, rows: Math.round(Math.abs(name.top - tools.top)), under: Math.round(buttons.top - tools.bottom) };
    });
    await check(`a phone's head keeps to one row, its own buttons in a row under it (${what})`, over.wide <= 0 && over.rows <= 8 && over.under >= 0, JSON.stringify(over));
    await t.tap('.floating button[title="new"]');
    await t.tap('.sheet .row-main:has-text("my machines")');
    await t.waitForSelector('.machine-here, .sheet-body a', { timeout: 24000 });
    // the list may be drawn in steps as its answers come
    const listed = () => t.$$eval('.sheet-body > *', (es) => es.map((e) => e.textContent));
    const rows = (await until(async () => {
      const r = await listed();
      return JSON.stringify(r) === JSON.stringify(want) ? r : null;
    }, 3000)) ?? (await listed());
    await check(`my machines: ${what}`, JSON.stringify(rows) === JSON.stringify(want), JSON.stringify(rows));
    if (answer) {
      await check('an online machine links to its page on the control plane', (await t.getAttribute('.machine-link', 'href')) === 'https://quorvel.example/m/laptop');
      await t.screenshot({ path: join(tmp, 'machines-390.png') });
    }
    await ph.close();
  }
  fx.account = false;

  await check('no script errors', errors.length === 0, errors.join('\n'));
} catch (e) {
  await check('machine views run', false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  tty.closeAll();
  server.closeAllConnections?.();
  server.close();
}
if (failures.length) console.log(`${failures.length} failed; screenshots in ${tmp}`);
else rmSync(tmp, { recursive: true, force: true });
process.exit(failures.length ? 1 : 0);
