// Compose and the changes views end to end: a real share (our
// qv-dev, ttyd and tmux on a private server) serving the built page to
// Debian's chromium. A two-line prompt reaches a stand-in agent as the first
// line, ESC CR, the second line and a CR 120 ms later (read back through
// /api/panes/history); a draft stays with its window; the checkout view reads
// a real git checkout, whose answers must keep the recorded fixture's keys;
// a worker's worktree is shown and merged.
//
//   node tests/web/changes_e2e.mjs --bin <build/bin>

import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as A from './changes_answers.mjs';
import { Share } from './share_process.mjs';
import { checker, finish, sleep } from './checks.mjs';

const root = new URL('../../', import.meta.url).pathname;
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');
const argv = process.argv.slice(2);
const bin = argv[argv.indexOf('--bin') + 1];
if (argv.indexOf('--bin') < 0 || !bin) {
  console.error('usage: changes_e2e.mjs --bin <build/bin>');
  process.exit(2);
}

const tmp = mkdtempSync(join(tmpdir(), 'qv-web-changes-e2e-'));
const token = 'e2e' + Math.random().toString(16).slice(2).padEnd(13, '0');
const share = new Share({ bin, dist: join(root, 'web/dist'), dir: tmp, token });
const failures = [];
let current = null;
let browser;

const check = checker(failures, tmp, () => current);
async function poll(fn, ms = 15000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const v = await fn();
    if (v) return v;
  }
  return null;
}

// A checkout with a staged new file, a changed file and an untracked one.
function checkout() {
  const repo = join(tmp, 'repo');
  mkdirSync(repo);
  const git = (...a) => spawnSync('git', ['-C', repo, ...a], { encoding: 'utf8', env: { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@x', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@x', HOME: tmp } });
  git('init', '-q', '-b', 'main');
  writeFileSync(join(repo, 'a.txt'), Array.from({ length: 20 }, (_, i) => `line ${i + 1}`).join('\n') + '\n');
  git('add', 'a.txt');
  git('commit', '-q', '-m', 'first');
  writeFileSync(join(repo, 'a.txt'), Array.from({ length: 20 }, (_, i) => (i === 11 ? 'line twelve' : `line ${i + 1}`)).join('\n') + '\n');
  writeFileSync(join(repo, 'new.md'), '# new\n');
  git('add', 'new.md');
  writeFileSync(join(repo, 'loose.txt'), 'loose\n');
  return repo;
}

// A worker of a run in a worktree of the checkout, as the orchestration
// keeps it: a git worktree on its own branch with one commit and a file not
// committed, its run record, and its pane tagged.
const RUN = 'r-0000beef';
function worker(repo, pane, window) {
  const env = { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@x', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@x', HOME: tmp };
  const git = (dir, ...a) => spawnSync('git', ['-C', dir, ...a], { encoding: 'utf8', env });
  const base = git(repo, 'rev-parse', 'HEAD').stdout.trim();
  // Where qv makes worktrees: records elsewhere never reach git.
  const path = join(share.home, 'worktrees', 'repo-000000', `${RUN}-try`);
  const branch = `qv/${RUN}/try`;
  git(repo, 'worktree', 'add', '-q', '-b', branch, path, base);
  writeFileSync(join(path, 'feature.txt'), 'made by the worker <b>\n');
  git(path, 'add', 'feature.txt');
  git(path, 'commit', '-q', '-m', 'the feature');
  writeFileSync(join(path, 'scratch.txt'), 'not committed\n');
  const dir = join(share.home, 'orch', RUN);
  mkdirSync(dir, { recursive: true });
  const now = Date.now();
  writeFileSync(join(dir, 'run.json'), JSON.stringify({
    id: RUN, objective: 'try it', coordinator: '%0', session: 'work', created: now,
    workers: [{ id: pane, name: 'try', agent: 'claude', task: 'try it', window, started: now, worktree: { repo, path, branch, base, dir: path, id: `${RUN}/try` } }],
  }, null, 2));
  for (const [k, v] of [['@qv-run', RUN], ['@qv-role', 'worker'], ['@qv-parent', '%0'], ['@qv-name', 'try'], ['@qv-worktree', branch]]) share.tmux('set-option', '-p', '-t', pane, k, v);
  return { path, base };
}

// The keys a pane's stand-in read, from the pane's history, once all of
// them together end with `tail` (the chunks as the stand-in read them).
async function keysOf(paneId, tail) {
  let chunks = [];
  const ok = await poll(async () => {
    const h = await share.api('GET', `/api/panes/history?session=work&pane=${encodeURIComponent(paneId)}&lines=200`);
    chunks = (h.json?.text ?? '').split('\n').map((l) => l.match(/^KEYS (".*") \+(\d+)\s*$/)).filter(Boolean).map((m) => JSON.parse(m[1]));
    return chunks.join('').endsWith(tail);
  });
  return { ok: !!ok, text: chunks.join(''), chunks };
}

const keysOfObject = (o) => Object.keys(o ?? {}).sort().join(',');

let code = 1;
try {
  const repo = checkout();
  await share.start();
  const base = `http://127.0.0.1:${share.port}`;
  const standin = join(root, 'tests/web/keys_standin.mjs');
  // two windows in the checkout: the stand-in agent and a plain shell
  share.tmux('new-window', '-d', '-t', '=work:', '-c', repo);
  share.tmux('new-window', '-d', '-t', '=work:', '-c', repo);
  share.tmux('new-window', '-d', '-t', '=work:', '-c', tmp);
  share.tmux('new-window', '-d', '-t', '=work:', '-c', repo);
  const windows = (await share.api('GET', '/api/windows?session=work')).json ?? [];
  const [, w2, w3, w4, w5] = windows.map((w) => w.index);
  const paneOf = async (w) => ((await share.api('GET', `/api/panes?session=work&window=${w}`)).json ?? [])[0]?.id;
  const agentPane = await paneOf(w2);
  share.tmux('send-keys', '-t', agentPane, `clear; node ${standin}`, 'Enter');
  await check('three windows and the stand-in agent', windows.length === 5 && !!agentPane, JSON.stringify(windows));

  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const tab = (current = await ctx.newPage());
  // the page's input frames on the terminal socket, timed in the page
  await ctx.addInitScript(() => {
    const send = WebSocket.prototype.send;
    window.__input = [];
    WebSocket.prototype.send = function (data) {
      const t = typeof data === 'string' ? data : new TextDecoder().decode(data);
      if (this.url.includes('/ws') && t.startsWith('0')) window.__input.push([t.slice(1), performance.now()]);
      return send.call(this, data);
    };
  });
  const inputFrames = () => tab.evaluate(() => window.__input);
  const errors = [];
  tab.on('pageerror', (e) => errors.push(String(e)));
  await tab.goto(`${base}/?k=${token}`);
  // The page keeps the login's pin once the share has taken it with a first
  // answer; leaving before then (as a loaded machine may) asks for the token.
  await tab.waitForFunction(() => localStorage.getItem('quorvel.pin'), null, { timeout: 15000 });
  await tab.goto(`${base}/s/work?w=${w2}`);
  await tab.waitForSelector('.xterm', { timeout: 15000 });
  await poll(async () => (await share.api('GET', `/api/panes/history?session=work&pane=${encodeURIComponent(agentPane)}&lines=50`)).json?.text?.includes('READY'));
  const front = () => tab.evaluate(() => document.querySelector('.compose-place')?.textContent ?? '');
  // goes to a window by its row in the sidebar (its tab may be folded into
  // "more") and waits until the page has it in front
  const goto = async (w) =>
    poll(async () => {
      await tab.click(`.side-window[data-window="work:${w}"]`, { timeout: 5000 }).catch(() => {});
      await sleep(300);
      return tab.evaluate((i) => document.querySelector(`.tab-strip .tab[data-window="${i}"]`)?.classList.contains('active'), w);
    });

  // A two-line prompt, sent (once the terminal is attached: the page's own
  // view of the session exists from then on). The page opens on window 2,
  // whose stand-in shows READY and no shell prompt.
  await poll(() => tab.evaluate(() => /[#$]|READY/.test(document.querySelector('.xterm-rows')?.textContent ?? '')));
  await sleep(1000);
  await tab.waitForSelector(`.side-window[data-window="work:${w2}"]`, { timeout: 10000 });
  await check('the page goes to window 2', !!(await goto(w2)));
  // tmux names the window after the stand-in's program a moment after it
  // starts, and the page shows the name it last read
  await poll(() => tab.evaluate((i) => document.querySelector(`.tab-strip .tab[data-window="${i}"] .tab-name`)?.textContent === 'node', w2));
  await tab.click('.compose-button');
  await tab.waitForSelector('.compose-card:not(.hidden)', { timeout: 5000 });
  await check('compose opens on window 2', (await front()) === 'work · node', await front());
  await tab.fill('.compose-field', 'first line\nsecond line\n\n');
  const sentFrom = (await inputFrames()).length;
  await tab.click('.compose-send');
  const keys = await keysOf(agentPane, 'second line\r');
  await check('the prompt reaches the pane as line, ESC CR, line and CR', keys.text === 'first line\x1b\rsecond line\r', JSON.stringify(keys.chunks));
  const frames = (await inputFrames()).slice(sentFrom);
  const gap = frames.length === 2 ? frames[1][1] - frames[0][1] : -1;
  await check('the page sends the text, then the CR 120 ms later', frames.length === 2 && frames[0][0] === 'first line\x1b\rsecond line' && frames[1][0] === '\r' && gap >= 110 && gap < 600, JSON.stringify(frames));
  await check('the draft is gone once sent', (await tab.evaluate((k) => localStorage.getItem(k), `quorvel.draft:work:${w2}`)) === null);

  // Type only: controls are dropped and no Enter follows.
  await tab.click('.compose-button');
  await tab.fill('.compose-field', 'a\x1b[201~b\x03c\x7fd\u009be\tf');
  await tab.click('.compose-type');
  const typed = await keysOf(agentPane, 'f');
  await sleep(400);
  const after = (await keysOf(agentPane, '')).text.slice(keys.text.length);
  await check('typed text loses ESC, Ctrl-C, DEL and C1 but keeps tab, and no Enter follows', typed.ok && after === 'a[201~bcde\tf', JSON.stringify(after));

  // A draft stays with window 2 only.
  await tab.click('.compose-button');
  await tab.fill('.compose-field', 'draft for window two');
  await tab.keyboard.press('Escape');
  await tab.click('.compose-button');
  await check('the draft is there again in window 2', (await tab.inputValue('.compose-field')) === 'draft for window two');
  await tab.keyboard.press('Escape');
  await check('the page goes to window 3', !!(await goto(w3)));
  await tab.click('.compose-button');
  await check('compose opens on window 3', (await front()) === 'work · sh', await front());
  await check('not in window 3', (await tab.inputValue('.compose-field')) === '', JSON.stringify(await tab.inputValue('.compose-field')));
  await tab.keyboard.press('Escape');
  await check('stored under window 2 only', (await tab.evaluate((k) => localStorage.getItem(k), `quorvel.draft:work:${w2}`)) === 'draft for window two' && (await tab.evaluate((k) => localStorage.getItem(k), `quorvel.draft:work:${w3}`)) === null);

  // The checkout view on the real checkout of window 3.
  await tab.click('.changes-button');
  await tab.waitForSelector('.checkout-view .changes-file', { timeout: 10000 });
  await check('the branch line names the real branch', (await tab.textContent('.changes-branch')) === 'main', await tab.textContent('.changes-branch'));
  const listed = await tab.$$eval('.changes-file', (fs) => fs.map((f) => f.querySelector('.letter').textContent + ' ' + f.querySelector('.name').textContent));
  await check('staged new file, changed file and untracked file', JSON.stringify(listed) === JSON.stringify(['A new.md', 'M a.txt', 'U loose.txt']), JSON.stringify(listed));
  await tab.click('.changes-file:has-text("a.txt")');
  await check('the changed line is shown with its number', (await tab.textContent('.changes-diff')).includes('line twelve'));
  await tab.keyboard.press('Escape');

  // The real answers keep the recorded ones' keys.
  const pane3 = await paneOf(w3);
  const status = (await share.api('GET', `/api/git/status?pane=${encodeURIComponent(pane3)}`)).json;
  const diff = (await share.api('GET', `/api/git/diff?pane=${encodeURIComponent(pane3)}`)).json;
  await check('the status answer has the recorded keys', keysOfObject(status) === keysOfObject(A.gitStatus), `${keysOfObject(status)} vs ${keysOfObject(A.gitStatus)}`);
  await check('the diff answer has the recorded keys', keysOfObject(diff) === keysOfObject(A.gitDiff), `${keysOfObject(diff)} vs ${keysOfObject(A.gitDiff)}`);
  const modified = diff?.files?.find((f) => f.path === 'a.txt');
  await check('a file and a hunk of the diff have the recorded keys', keysOfObject(modified) === keysOfObject(A.gitDiff.files[0]) && keysOfObject(modified?.hunks?.[0]) === keysOfObject(A.gitDiff.files[0].hunks[0]), `${keysOfObject(modified)} / ${keysOfObject(modified?.hunks?.[0])}`);
  const outside = (await share.api('GET', `/api/git/status?pane=${encodeURIComponent(await paneOf(w4))}`));
  await check('a pane outside a checkout answers 404 with its folder, as recorded', outside.status === 404 && keysOfObject(outside.json) === keysOfObject(A.notACheckout), outside.text);

  // A worker's changes, merged into the checkout.
  const workerPane = await paneOf(w5);
  const made = worker(repo, workerPane, w5);
  // a program named as an agent, so that the share follows the pane
  copyFileSync('/bin/sleep', join(tmp, 'claude'));
  share.tmux('send-keys', '-t', workerPane, `exec ${join(tmp, 'claude')} 600`, 'Enter');
  const delta = await poll(() => tab.$(`.side-window[data-pane="${workerPane}"] .changes-mark`), 30000);
  await check('the worker window has "Δ" in the sidebar', !!delta, (await share.api('GET', '/api/agents')).text.slice(0, 1500));
  if (delta) {
    await delta.click();
    await tab.waitForSelector('.worker-changes .worker-merge', { timeout: 10000 });
    await check('the bar names its branch and base', (await tab.textContent('.worker-branch')) === `qv/${RUN}/try from ${made.base.slice(0, 8)}`, await tab.textContent('.worker-branch'));
    await check('what is not committed is listed', (await tab.textContent('.worker-status')).includes('scratch.txt'));
    await check('the diff shows the commit, as text', (await tab.textContent('.worker-diff')).includes('+made by the worker <b>') && !(await tab.$('.worker-diff b')));
    await check('asking is offered with the read-only agent named', (await tab.textContent('.worker-hint')).startsWith('Opens Claude Code, in plan mode'));
    const merged = async () => {
      await tab.click('.worker-merge');
      return poll(async () => ((await tab.textContent('.worker-said').catch(() => '')) ?? '') || null, 30000);
    };
    const refused = await merged();
    await check("a merge the share refuses shows the share's words", /^main has changes not committed .*then merge again$/.test(refused ?? ''), JSON.stringify(refused));
    const env = { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@x', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@x', HOME: tmp };
    spawnSync('sh', ['-c', 'git add -A && git commit -qm "the checkout\'s own changes"'], { cwd: repo, env });
    await tab.waitForSelector('.worker-merge:not([disabled])', { timeout: 10000 });
    await tab.evaluate(() => (document.querySelector('.worker-said').textContent = ''));
    const said = await merged();
    await check('merging says where and how many commits', said === 'Merged into main (2 commits).', JSON.stringify(said));
    const log = spawnSync('git', ['-C', repo, 'log', '--format=%s', 'main'], { encoding: 'utf8' }).stdout;
    await check('and main has the worker\'s commit', log.includes('the feature'), log);
    await tab.keyboard.press('Escape');
  }

  // Without gh the CI board shows nothing.
  const board = await share.api('GET', `/api/actions/board?pane=${encodeURIComponent(pane3)}`);
  await check('the board answer is not a shown one here', board.status !== 200 || board.json?.state !== 'ok', board.text);
  await check('and no strip is shown', await tab.isHidden('.ci-strip'));
  await check('no script errors', errors.length === 0, errors.join('\n'));
  share.tmux('send-keys', '-t', agentPane, 'C-d');
  code = failures.length ? 1 : 0;
} catch (e) {
  await check('the run', false, String(e?.stack ?? e));
} finally {
  await browser?.close().catch(() => {});
  await share.stop();
}
finish(failures, tmp, share, code);
