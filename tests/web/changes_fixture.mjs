// Compose, the checkout and worker changes views and the CI board in Debian's
// chromium against a fixture server of recorded answers (changes_answers.mjs)
// with a real shell behind the terminal socket. Timed behaviour (the ask's
// 95 s, the board's 10 s and 60 s) runs on the browser's fake clock.
// Screenshots at 390x844 and 1280x800 are checked by element boxes and kept
// on failure.
//
// Usage: node tests/web/changes_fixture.mjs   (web/dist must be built)

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as A from './changes_answers.mjs';
import { pageBoxes } from './page_boxes.mjs';
import { TYPES, serveDistFile } from './dist_files.mjs';
import { checker, sleep, until } from './checks.mjs';

const root = new URL('../../web/', import.meta.url).pathname;
const dist = join(root, 'dist');
const require = createRequire(join(root, 'package.json'));
const { chromium } = require('playwright-core');
const { TtySocket } = await import('./tty_socket.mjs');
const tty = new TtySocket('tok-' + process.pid);
const tmp = mkdtempSync(join(tmpdir(), 'qv-web-changes-'));

const ACTIONS = ['goto-window', 'next-window', 'prev-window', 'new-window', 'rename-window', 'select-pane', 'scroll-up', 'scroll-down', 'scroll-end'];

// ---- recorded answers and what each case switches ----

const fx = {
  version: { hostname: 'fixture-box', version: '0.4.0', panes: 2, files: 1, git: 1, worktrees: 2, actions: 1, actionsBoard: 1, actionsBoards: 2, docs: 5, upload: { max: 26214400, maxVideo: 209715200 } },
  windows: [1, 2, 3, 4, 5].map((i) => ({ index: i, id: `@${i}`, name: ['lead', 'try-a', 'try-b', 'old', 'big'][i - 1], active: i === 1 })),
  agents: {
    panes: [
      { id: '%1', session: 'work', window: 1, pane: 0, agent: 'claude', state: 'idle', orch: { role: 'coordinator', run: 'r1' } },
      { id: '%2', session: 'work', window: 2, pane: 0, agent: 'claude', state: 'done', orch: { role: 'worker', parent: '%1', run: 'r1', worktree: '/src/app/.qv/worktrees/try-a', fan: 'try' } },
      { id: '%4', session: 'work', window: 4, pane: 0, agent: 'claude', state: 'idle', orch: { role: 'worker', parent: '%1', run: 'r1', worktree: '/old' } },
      { id: '%5', session: 'work', window: 5, pane: 0, agent: 'codex', state: 'idle', orch: { role: 'worker', parent: '%1', run: 'r1', worktree: '/big' } },
    ],
  },
  git: 'ok', // or 'none'
  ci: 'running', // or 'done', 'plain'
  openFails: false,
  ask: 'asked', // or 'stuck'
  docs: { docs: [{ id: 'd1', title: 'Huge spec', session: 'work', createdAt: 1700000000000 }, { id: 'd2', title: 'Small', session: 'ops', createdAt: 1600000000000 }], folders: [], maxSize: 1048576 },
};

const requests = [];
const bodies = [];
const count = (path, method = 'GET') => requests.filter((r) => r.path === path && r.method === method).length;

function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json;charset=utf-8', 'cache-control': 'no-store' });
  res.end(JSON.stringify(body) + '\n');
}

function page(res, session) {
  const config = JSON.stringify({ build: 'abcd1234', actions: ACTIONS, mux: 'tmux', muxLabel: 'tmux', signOut: true, account: { who: 'kim@example.invalid' }, session }).replace(/</g, '\\u003c');
  const text = readFileSync(join(dist, 'terminal.html'), 'utf8').replace('"__QUORVEL_CONFIG__"', config);
  res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
  res.end(text);
}

function answer(req, url, body, res) {
  const p = url.pathname;
  const q = url.searchParams;
  switch (p) {
    case '/token':
      return json(res, 200, { token: tty.token });
    case '/api/version':
      return json(res, 200, fx.version);
    case '/api/settings':
      return json(res, 200, { terminal: {} });
    case '/api/windows':
      return json(res, 200, fx.windows);
    case '/api/panes': {
      const w = Number(q.get('window') || 1);
      return json(res, 200, [{ id: `%${w}`, window: w, index: 0, active: true, agent: 'claude' }]);
    }
    case '/api/sessions':
      return json(res, 200, [{ name: 'work', windows: 5 }]);
    case '/api/agents':
      return json(res, 200, fx.agents);
    case '/api/machines':
      return json(res, 200, []);
    case '/api/action':
      return json(res, 200, { ok: true });
    case '/api/git/status':
      return fx.git === 'ok' ? json(res, 200, A.gitStatus) : json(res, 404, A.notACheckout);
    case '/api/git/diff':
      return fx.git === 'ok' ? json(res, 200, q.get('staged') === '1' ? A.gitDiffStaged : A.gitDiff) : json(res, 404, A.notACheckout);
    case '/api/orch/diff': {
      const pane = q.get('pane');
      if (pane === '%2') return json(res, 200, A.workerDiff('fan'));
      if (pane === '%5') return json(res, 200, A.workerDiff('long'));
      return json(res, 404, { error: 'no worker with a worktree there' });
    }
    case '/api/orch/trees':
      return json(res, 200, A.trees);
    case '/api/orch/pick':
      return json(res, 200, A.pickFan);
    case '/api/orch/ask':
      if (req.method === 'POST') return json(res, 200, A.askDelivering);
      return json(res, 200, { pane: q.get('pane'), stage: fx.ask === 'stuck' ? 'deliver' : 'asked', error: '' });
    case '/api/actions/board':
      if (fx.ci === 'plain') return json(res, 200, A.ciNotGitHub);
      return json(res, 200, A.ciBoard(fx.ci));
    case '/api/actions/run':
      return q.get('id') === '12' ? json(res, 200, A.ciRun12) : json(res, 404, { error: 'no such run' });
    case '/api/actions/boards':
      return json(res, 200, A.ciBoards);
    case '/api/actions/open':
      return fx.openFails ? json(res, 500, { error: 'tmux said no' }) : json(res, 200, { session: 'work', window: 3, name: 'ci gpu tests' });
    case '/api/docs':
      return json(res, 200, fx.docs);
    case '/api/docs/d1':
      return json(res, 200, { id: 'd1', title: 'Huge spec', content: 'x'.repeat(100000) });
    case '/api/docs/d2':
      return json(res, 200, { id: 'd2', title: 'Small', content: 'small text' });
  }
  const m = p.match(/^\/s\/([A-Za-z0-9_-]{1,64})\/?$/);
  if (m) return page(res, m[1]);
  if (serveDistFile(res, dist, p)) return;
  json(res, 404, { error: 'not found' });
}

const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    const at = Date.now();
    requests.push({ method: req.method, path: url.pathname, query: url.search, at });
    if (body && (req.headers['content-type'] ?? '').includes('json')) bodies.push({ method: req.method, path: url.pathname, body: JSON.parse(body), at });
    answer(req, url, body, res);
  });
});
server.on('upgrade', (req, sock) => {
  if (new URL(req.url, 'http://x').pathname === '/ws') tty.upgrade(req, sock);
  else sock.destroy();
});

const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);
const text = async (tab, sel) => ((await tab.textContent(sel).catch(() => '')) ?? '');

// Element boxes: the given elements shown, inside the viewport, above the key
// bar (and above the area the on-screen keyboard leaves, when it is up).
async function boxes(tab, what, selectors) {
  const r = await pageBoxes(tab, selectors);
  for (const [s, v] of Object.entries(r.placed)) await check(`${what}: ${s} inside the viewport and above the key bar`, v === 'ok', v);
}

const shot = (tab, name) => tab.screenshot({ path: join(tmp, `${name}.png`) });

// The strip right under the terminal, one line of 26 px.
async function stripPlace(tab) {
  return tab.evaluate(() => {
    const s = document.querySelector('.ci-strip').getBoundingClientRect();
    const t = document.querySelector('.term-wrap').getBoundingClientRect();
    return { height: Math.round(s.height), gap: Math.round(s.top - t.bottom), lines: Math.round(s.height / 26) };
  });
}

await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
const launch = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
};
let browser;
const errors = [];
async function open(ctx, path = '/s/work') {
  const tab = (current = await ctx.newPage());
  tab.on('pageerror', (e) => errors.push(String(e)));
  await tab.goto(base + path);
  await tab.waitForSelector('.xterm', { timeout: 10000 });
  return tab;
}

try {
  browser = await chromium.launch(launch);

  // ---- the desktop: CI board ----
  let ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.route('https://github.com/**', (r) => r.fulfill({ status: 200, contentType: 'text/plain', body: 'github' }));
  let tab = await open(ctx);
  await tab.waitForSelector('.ci-strip:not(.hidden)', { timeout: 10000 });
  const strip = await text(tab, '.ci-line');
  await check('the folded strip: tag, running workflow first with its job steps, then the cancelled one', /^CI.*CI <script> #42.*build.*gpu tests.*lint 2\/5.*Nightly #7/.test(strip) && !strip.includes('Release'), JSON.stringify(strip));
  const marks = await tab.$$eval('.ci-line .ci-item > .ci-mark', (ms) => ms.map((m) => [m.className, m.textContent]));
  await check('marks: running without a glyph, cancelled "⁄"', JSON.stringify(marks) === JSON.stringify([['ci-mark running', ''], ['ci-mark off', '⁄']]), JSON.stringify(marks));
  await check('job marks ✓ and ✗', JSON.stringify(await tab.$$eval('.ci-line .ci-job .ci-mark', (ms) => ms.map((m) => m.textContent))) === JSON.stringify(['✓', '✗', '']));
  await check('names are text', !(await tab.$('.ci-strip script')));
  const place = await stripPlace(tab);
  await check('the strip is one 26 px line right under the terminal', place.height === 26 && Math.abs(place.gap) <= 1, JSON.stringify(place));
  await check('the toggle offers to show the board', (await tab.getAttribute('.ci-toggle', 'title')) === 'Show the CI board');
  await tab.click('.ci-line');
  await tab.waitForSelector('.ci-strip.open .ci-board', { timeout: 5000 });
  await check('opening is kept in the browser', (await tab.evaluate(() => localStorage.getItem('quorvel.ciBoard.open'))) === '1');
  const sections = await until(async () => (await text(tab, '.ci-section')) || null, 5000);
  await check('the overview draws the run\'s checkouts', sections === "This run's checkouts", JSON.stringify(sections));
  const groups = await tab.$$eval('.ci-group', (gs) => gs.map((g) => g.textContent));
  await check('one line per checkout: own "here", another not pushed, an upstream rate-limited', groups.length === 3 && groups[0].includes('app') && groups[0].includes('here') && groups[1].includes('lib') && groups[1].includes('Not pushed yet') && groups[2].includes('upstream') && groups[2].includes('GitHub rate limit, waiting'), JSON.stringify(groups));
  await check('the left-out panes are counted', (await text(tab, '.ci-skipped summary')) === '1 left out');
  await check('a workflow without a run says "No run"', (await tab.$$eval('.ci-workflow-head', (hs) => hs.map((h) => h.textContent))).some((t) => t.includes('Release') && t.includes('No run')));
  await check('"Open on GitHub" is the repository page', (await tab.getAttribute('.ci-github', 'href')) === 'https://github.com/acme/app');
  await tab.click('.ci-workflow-head:has-text("Nightly")');
  const soak = await until(() => tab.$('.ci-job-line:has-text("soak")'), 5000);
  await check('a run without jobs is read on a click', !!soak && count('/api/actions/run') === 1);
  await check('its job, on an unknown runner of a self-hosted-only workflow, opens a log window', (await tab.getAttribute('.ci-job-line:has-text("soak")', 'title')) === 'Open the log window');
  const gpu = await text(tab, '.ci-job-line:has-text("gpu tests")');
  await check('a self-hosted job names its runner and its duration', gpu.includes('gpu-box') && /2m \ds/.test(gpu), JSON.stringify(gpu));
  await check('a hosted job names GitHub', (await text(tab, '.ci-job-line:has-text("build")')).includes('GitHub'));
  await boxes(tab, 'CI board at 1280x800', ['.ci-strip', '.ci-github']);
  await shot(tab, 'ci-1280');
  await tab.click('.ci-job-line:has-text("gpu tests")');
  const opened = await until(() => bodies.find((b) => b.path === '/api/actions/open'));
  await check('a failed self-hosted job asks for a log window', JSON.stringify(opened?.body) === JSON.stringify({ pane: '%1', run: 11, job: 102 }), JSON.stringify(opened?.body));
  const went = await until(() => bodies.find((b) => b.path === '/api/action' && b.body.action === 'goto-window' && b.body.arg === 3));
  await check('and goes to the answered window', !!went);
  const popup = ctx.waitForEvent('page', { timeout: 5000 }).catch(() => null);
  await tab.click('.ci-job-line:has-text("build")');
  const gh = await popup;
  await gh?.waitForLoadState().catch(() => {});
  await check('a hosted job opens its page on GitHub', gh?.url() === 'https://github.com/acme/app/actions/runs/11/job/101', gh?.url());
  await gh?.close();
  fx.openFails = true;
  await tab.click('.ci-job-line:has-text("gpu tests")');
  const problem = await until(async () => (await text(tab, '.ci-problem')) || null, 5000);
  await check('a failed open says so, with the job on GitHub', problem?.startsWith('The log window did not open.') && (await tab.getAttribute('.ci-problem a', 'href')) === 'https://github.com/acme/app/actions/runs/11/job/102', JSON.stringify(problem));
  fx.openFails = false;
  await tab.click('.ci-toggle[title="Hide the CI board"]');
  await tab.reload();
  await tab.waitForSelector('.ci-strip:not(.hidden)', { timeout: 10000 });
  await check('folding and reloading keeps the board folded', !(await tab.$('.ci-strip.open')) && (await tab.evaluate(() => localStorage.getItem('quorvel.ciBoard.open'))) === '0');

  // ---- the checkout changes view ----
  await tab.click('.changes-button');
  await tab.waitForSelector('.checkout-view .changes-file', { timeout: 5000 });
  await check('the head names the session, machine and pane', (await text(tab, '.checkout-view h2')) === 'Changes · work' && (await text(tab, '.changes-where')) === 'fixture-box · %1');
  await check('the branch line reads "main · ↑1 ↓2"', (await text(tab, '.changes-branch')) === 'main · ↑1 ↓2', await text(tab, '.changes-branch'));
  const files = await tab.$$eval('.changes-side', (ss) => ss.map((s) => [s.querySelector('h3').textContent, [...s.querySelectorAll('.changes-file')].map((f) => f.querySelector('.letter').textContent + ' ' + f.querySelector('.name').textContent + ' ' + f.querySelector('.counts').textContent)]));
  await check('staged and unstaged lists with letters, conflicts marked "!"', JSON.stringify(files) === JSON.stringify([['STAGED', ['A README.md +2 −0']], ['UNSTAGED', ['M b.ts +2 −1', 'M .env +1 −0', '! c.ts +1 −1']]]), JSON.stringify(files));
  await check('the first staged file is shown', (await text(tab, '.diff-file-head strong')) === 'README.md');
  await tab.click('.changes-file:has-text(".env")');
  await check('a secret-looking file shows no lines', (await text(tab, '.changes-diff')).includes('Not shown: may hold secrets') && !(await tab.$('.changes-diff .diff-line')));
  await tab.click('.changes-file:has-text("b.ts")');
  await check('diff lines are text', (await text(tab, '.changes-diff')).includes('<img src=x onerror=window.__pwned=1>') && !(await tab.evaluate(() => !!document.querySelector('.changes-diff img') || window.__pwned)));
  const noteOn = async (newLine, words) => {
    await tab.click(`.diff-line:has(.num:nth-child(2):text-is("${newLine}"))`);
    await tab.fill('.note-field', words);
    await tab.press('.note-field', 'Enter');
  };
  await noteOn(12, 'rename this');
  await noteOn(3, 'why is this a string?');
  await check('notes are counted on the file and the button', (await text(tab, '.changes-file:has-text("b.ts") .note-count')) === '✎2' && (await text(tab, '.changes-notes')) === 'Add notes to Compose (2)');
  await boxes(tab, 'changes at 1280x800', ['.checkout-view', '.changes-notes']);
  await shot(tab, 'changes-1280');
  await tab.click('.changes-notes');
  await tab.waitForSelector('.compose-card:not(.hidden)', { timeout: 5000 });
  const drafted = await tab.inputValue('.compose-field');
  await check('the notes go to compose, line 3 first', drafted === 'src/b.ts:3 — why is this a string?\nsrc/b.ts:12 — rename this', JSON.stringify(drafted));
  await check('the notes were stored as the window\'s draft', (await tab.evaluate(() => localStorage.getItem('quorvel.draft:work:1'))) === drafted);

  // ---- compose ----
  const size = `2 lines · ${[...drafted].length} characters`;
  await check('the place and size are shown', (await text(tab, '.compose-place')) === 'work · lead' && (await text(tab, '.compose-size')) === size, await text(tab, '.compose-size'));
  await tab.fill('.compose-field', '');
  await check('an empty draft cannot be sent or typed', (await tab.isDisabled('.compose-send')) && (await tab.isDisabled('.compose-type')));
  await tab.fill('.compose-field', '   ');
  await check('blanks can be typed but not sent', (await tab.isDisabled('.compose-send')) && !(await tab.isDisabled('.compose-type')));
  await tab.fill('.compose-field', '');
  await tab.click('button:has-text("Insert from Documents…")');
  await tab.waitForSelector('.compose-doc', { timeout: 5000 });
  await check('documents newest first', JSON.stringify(await tab.$$eval('.compose-doc', (ds) => ds.map((d) => d.firstChild.textContent))) === JSON.stringify(['Huge spec', 'Small']));
  await tab.fill('.compose-doc-filter', 'ops');
  await check('filtered by session', JSON.stringify(await tab.$$eval('.compose-doc', (ds) => ds.map((d) => d.firstChild.textContent))) === JSON.stringify(['Small']));
  await tab.fill('.compose-doc-filter', 'huge');
  await tab.press('.compose-doc-filter', 'Enter');
  const cut = await until(async () => (await tab.inputValue('.compose-field')).length === 65536 && text(tab, '.compose-note'), 5000);
  await check('a 100,000-character document keeps 65,536 and says so', cut === 'The draft holds 64 KB; the rest was left out.', JSON.stringify(cut));
  await boxes(tab, 'compose at 1280x800', ['.compose-card', '.compose-send']);
  await shot(tab, 'compose-1280');
  await tab.fill('.compose-field', 'kept for later');
  await tab.keyboard.press('Escape');
  await check('Escape closes the card and keeps the draft', (await tab.isHidden('.compose-card')) && (await tab.evaluate(() => localStorage.getItem('quorvel.draft:work:1'))) === 'kept for later');

  // ---- the worker changes dialog ----
  fx.git = 'none';
  await tab.click('.changes-button');
  const notCheckout = await until(async () => (await text(tab, '.changes-error')) || null, 5000);
  await check('a pane outside a checkout says so', notCheckout === 'Not a git checkout: /tmp/scratch', JSON.stringify(notCheckout));
  await tab.keyboard.press('Escape');
  fx.git = 'ok';
  const delta = (pane) => tab.click(`.side-window[data-pane="${pane}"] .changes-mark`);
  await until(() => tab.$('.side-window[data-pane="%4"] .changes-mark'));
  await check('a worker window with a worktree has "Δ" in the sidebar', (await tab.getAttribute('.side-window[data-pane="%2"] .changes-mark', 'title')) === 'Changes · fan try');
  await delta('%4');
  const older = await until(async () => (await text(tab, '.worker-error')) || null, 5000);
  await check('a worker without a worktree: the older-qv words and no merge button', older === "This worker has no worktree of its own, or this machine's qv is older than 0.3.83." && !(await tab.$('.worker-changes .worker-merge')), JSON.stringify(older));
  await tab.keyboard.press('Escape');
  await delta('%5');
  await tab.waitForSelector('.worker-diff', { timeout: 10000 });
  const shown = await tab.evaluate(() => document.querySelector('.worker-diff').textContent.split('\n').length - 1);
  await check('a diff of 25,000 lines shows 20,000 and points to qv worker diff', shown === 20000 && (await tab.isVisible('.worker-longer')), String(shown));
  await tab.keyboard.press('Escape');
  await delta('%2');
  await tab.waitForSelector('.worker-member', { timeout: 5000 });
  await check('the bar: branch from base, done, "Use this one"', (await text(tab, '.worker-branch')) === 'qv/r1/try-a from 89abcdef' && (await text(tab, '.worker-state')) === 'done' && (await text(tab, '.worker-merge')) === 'Use this one');
  await check('the fan and its members', (await text(tab, '.worker-fan')) === 'FAN · TRY' && JSON.stringify(await tab.$$eval('.worker-member', (ms) => ms.map((m) => [...m.children].map((c) => c.textContent).slice(1).join('|')))) === JSON.stringify(['try-a|claude · w1|1 file changed, 1 insertion(+), 1 deletion(-) · not committed', 'try-b|codex · w2|no changes', 'try-c|claude · w3|2 files changed']));
  await check('the ask hint names the read-only agent', (await text(tab, '.worker-hint')).startsWith('Opens Claude Code, in plan mode'));
  await check('the diff is text', (await text(tab, '.worker-diff')).includes('-old <b>bold</b>') && !(await tab.$('.worker-diff b')));
  await boxes(tab, 'worker changes at 1280x800', ['.worker-changes', '.worker-merge']);
  await shot(tab, 'worker-1280');
  await tab.click('.worker-merge');
  const merged = await until(async () => (await text(tab, '.worker-said')).startsWith('Merged') && text(tab, '.worker-said'), 5000);
  await check('merging a fan member with two others closed says so', merged === 'Merged into main (3 commits). The other 2 closed and their worktrees removed.', JSON.stringify(merged));
  await check('the merge asks to commit and not keep', JSON.stringify(bodies.find((b) => b.path === '/api/orch/pick')?.body) === JSON.stringify({ pane: '%2', commit: true, keep: false }));
  await tab.waitForSelector('.worker-question', { timeout: 5000 });
  await tab.fill('.worker-question', 'why this way?');
  await tab.press('.worker-question', 'Enter');
  await until(() => tab.isHidden('.worker-changes'), 5000);
  const ask = bodies.find((b) => b.path === '/api/orch/ask');
  await check('the question goes with the worktree', JSON.stringify(ask?.body) === JSON.stringify({ tree: 'r1-try-a', question: 'why this way?' }), JSON.stringify(ask?.body));
  const askWent = await until(() => bodies.find((b) => b.path === '/api/action' && b.body.action === 'goto-window' && b.body.arg === 6));
  await check('once asked, the dialog closes and the page goes to the answering window', !!askWent);
  await check('no script errors on the desktop', errors.length === 0, errors.join('\n'));
  await ctx.close();

  // ---- fake clock: the ask's 95 s and the board's cadence ----
  ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  tab = current = await ctx.newPage();
  tab.on('pageerror', (e) => errors.push(String(e)));
  await tab.clock.install();
  fx.ci = 'running';
  await tab.goto(`${base}/s/work`);
  await tab.waitForSelector('.ci-strip:not(.hidden)', { timeout: 10000 });
  await tab.clock.pauseAt(Date.now() + 1000);
  // Board reads the page has sent and had answered: a step waits for an
  // answer still on its way, which on a loaded machine would otherwise come
  // back a step or more later on the page's clock and move its next read.
  let sent = 0;
  let answered = 0;
  const board = (r) => new URL(r.url()).pathname === '/api/actions/board';
  tab.on('request', (r) => { if (board(r)) sent++; });
  for (const ended of ['requestfinished', 'requestfailed']) tab.on(ended, (r) => { if (board(r)) answered++; });
  const settle = async () => {
    await until(() => answered >= sent, 3000);
    await sleep(15);
  };
  // moves the page's clock on in steps, letting its requests come back
  const run = async (ms, step = 500) => {
    for (let t = 0; t < ms; t += step) {
      await tab.clock.runFor(Math.min(step, ms - t));
      await settle();
    }
    await sleep(150);
  };
  const boards = () => count('/api/actions/board');
  // the reads since n, once one that is due has had time to arrive: the clock
  // stands still meanwhile, so a read that was not due cannot come
  const readsSince = async (n) => {
    await until(() => boards() > n, 3000);
    await settle();
    return boards() - n;
  };
  // from the moment a read came back
  let n = boards();
  for (let i = 0; i < 40 && boards() === n; i++) await run(500);
  n = boards();
  await run(9000);
  await check('a running workflow: no read before 10 s', boards() === n, String(boards() - n));
  await run(1500);
  const atTen = await readsSince(n);
  await check('and one at 10 s', atTen === 1, String(atTen));
  fx.ci = 'done';
  await run(10000);
  n = boards();
  await check('the read that finds all done came 10 s later', n >= 1);
  await run(55000, 1000);
  await check('all runs done: no read before 60 s', boards() === n, String(boards() - n));
  await run(6000, 1000);
  const atSixty = await readsSince(n);
  await check('and one at 60 s', atSixty === 1, String(atSixty));
  n = boards();
  await tab.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await run(130000, 2000);
  await check('a hidden page reads nothing', boards() === n, String(boards() - n));
  await tab.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await run(500);
  const shownAgain = await readsSince(n);
  await check('and reads at once when it shows again', shownAgain === 1, String(shownAgain));
  // the settings sheet's switch (the desk keeps "Settings" in its sidebar's foot)
  if (await tab.isVisible('.desk-title')) {
    if (await tab.isHidden('.desk-side')) await tab.click('.side-toggle');
    await tab.click('.desk-side .side-settings');
  } else await tab.click('button[title="settings"]');
  await tab.waitForSelector('.settings-ci', { timeout: 5000 });
  await check('the settings sheet offers "GitHub CI"', (await text(tab, '.settings-field:has(.settings-ci)')).startsWith('GitHub CI') && (await text(tab, '.settings-field:has(.settings-ci) .hint')) === 'Shows the CI board under the terminal');
  await tab.click('.settings-ci');
  n = boards();
  await run(130000, 2000);
  await check('switched off: the strip goes and nothing is read', (await tab.isHidden('.ci-strip')) && boards() === n && (await tab.evaluate(() => localStorage.getItem('quorvel.ciBoard'))) === '0', String(boards() - n));
  await tab.click('.settings-ci');
  await run(500);
  const switchedOn = await readsSince(n);
  await check('switched on: read at once', switchedOn === 1 && (await tab.isVisible('.ci-strip')), String(switchedOn));
  await tab.keyboard.press('Escape');

  fx.ask = 'stuck';
  await tab.click('.side-window[data-pane="%2"] .changes-mark');
  await tab.waitForSelector('.worker-question', { timeout: 5000 });
  await tab.press('.worker-question', 'Enter');
  const polls = () => count('/api/orch/ask');
  await until(async () => (await text(tab, '.worker-said')).startsWith('Opening'), 5000);
  await check('while delivering the line says what happens', (await text(tab, '.worker-said')) === 'Opening claude in a window of its own, then typing the question…');
  // A step lets the poll it set off come back before the next: an answer that
  // is late in real time would push the page's next wait a step later.
  for (let t = 0; t < 96000; t += 500) {
    const sent = polls();
    await tab.clock.runFor(500);
    await until(() => polls() > sent, 300);
    await sleep(30);
  }
  const stuck = await text(tab, '.worker-said');
  await check('an ask stuck at "deliver" for 95 s fails', stuck === 'qv did not say the question was typed.', JSON.stringify(stuck));
  await check('polling at most every 500 ms for 95 s', polls() >= 170 && polls() <= 191, String(polls()));
  await tab.press('.worker-question', 'Enter');
  await run(2000);
  await tab.keyboard.press('Escape');
  n = polls();
  await run(5000);
  await check('closing the dialog stops the poll', polls() === n, String(polls() - n));
  fx.ask = 'asked';
  await check('no script errors on the fake clock', errors.length === 0, errors.join('\n'));
  await ctx.close();

  // ---- Korean, and a checkout not on GitHub ----
  ctx = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'ko-KR' });
  await ctx.addInitScript(() => localStorage.setItem('quorvel.ciBoard.open', '1'));
  tab = await open(ctx);
  await tab.waitForSelector('.ci-strip.open .ci-workflow-head', { timeout: 10000 });
  await check('Korean: "실행 없음" for a workflow without a run', (await tab.$$eval('.ci-workflow-head', (hs) => hs.map((h) => h.textContent))).some((t) => t.includes('Release') && t.includes('실행 없음')));
  await check('Korean: the toggle and GitHub link', (await tab.getAttribute('.ci-toggle', 'title')) === 'CI 상황판 접기' && (await text(tab, '.ci-github')) === 'GitHub에서 열기');
  await check('Korean ages', /\d+분 전/.test(await text(tab, '.ci-workflow-head')));
  await ctx.close();
  fx.ci = 'plain';
  ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // (counted before the page opens: its first read may come before its terminal)
  const before = boards();
  tab = await open(ctx);
  await until(() => boards() > before, 5000);
  await sleep(500);
  await check('a checkout not on GitHub shows no strip at all', await tab.isHidden('.ci-strip'));
  await ctx.close();
  fx.ci = 'running';

  // ---- the phone ----
  ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  tab = await open(ctx);
  await tab.waitForSelector('.ci-strip:not(.hidden)', { timeout: 10000 });
  const phone = await stripPlace(tab);
  await check('phone: the strip is one 26 px line right under the terminal', phone.height === 26 && Math.abs(phone.gap) <= 1, JSON.stringify(phone));
  await boxes(tab, 'CI strip at 390x844', ['.ci-strip', '.keybar']);
  await shot(tab, 'ci-strip-390');
  await tab.tap('.ci-line');
  await tab.waitForSelector('.ci-strip.open .ci-board', { timeout: 5000 });
  await boxes(tab, 'CI board at 390x844', ['.ci-strip', '.ci-toggle']);
  await shot(tab, 'ci-390');
  await tab.tap('.ci-toggle');
  await tab.locator('.keybar .key', { hasText: /^compose$/ }).first().tap();
  await tab.waitForSelector('.compose-card:not(.hidden)', { timeout: 5000 });
  await tab.fill('.compose-field', 'first line\nsecond line');
  await boxes(tab, 'compose at 390x844', ['.compose-card', '.compose-send', '.keybar']);
  await shot(tab, 'compose-390');
  await tab.keyboard.press('Escape');
  await tab.tap('.changes-button');
  await tab.waitForSelector('.checkout-view .changes-file', { timeout: 5000 });
  await boxes(tab, 'changes at 390x844', ['.checkout-view', '.changes-close']);
  await shot(tab, 'changes-390');
  await tab.keyboard.press('Escape');
  await check('no script errors on the phone', errors.length === 0, errors.join('\n'));
  await ctx.close();
} catch (e) {
  await check('views run', false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  tty.closeAll();
  server.close();
}
if (failures.length) console.log(`${failures.length} failed; screenshots in ${tmp}`);
else if (process.env.QV_KEEP_SHOTS) console.log(`screenshots checked in ${tmp}`);
else {
  console.log(`screenshots checked in ${tmp} (removed)`);
  rmSync(tmp, { recursive: true, force: true });
}
process.exit(failures.length ? 1 : 0);
