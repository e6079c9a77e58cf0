// The terminal page's views in Debian's chromium against a fixture server of
// recorded answers (the share's documented forms) with a real shell behind
// the terminal socket: the settings sheet with its themes, import and account
// sync; the agents chip, card and graph view; the desk layout. Screenshots at
// 390x844 and 1280x800 are checked by element boxes and kept on failure.
//
// Usage: node tests/web/views_fixture.mjs   (web/dist must be built)

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fontGlyphs } from './head_glyphs.mjs';
import { checkBoxes } from './page_boxes.mjs';
import { TYPES, serveDistFile } from './dist_files.mjs';
import { checker, sleep, until } from './checks.mjs';
import { text } from './phone_page.mjs';

const root = new URL('../../web/', import.meta.url).pathname;
const dist = join(root, 'dist');
const require = createRequire(join(root, 'package.json'));
const { chromium } = require('playwright-core');
const { TtySocket } = await import('./tty_socket.mjs');
const tty = new TtySocket('tok-' + process.pid);
const tmp = mkdtempSync(join(tmpdir(), 'qv-web-views-'));

const ACTIONS = ['goto-window', 'next-window', 'prev-window', 'new-window', 'rename-window', 'select-pane', 'scroll-up', 'scroll-down', 'scroll-end'];
const now = Date.now();

// ---- recorded answers ----

const fx = {
  version: { hostname: 'fixture-box', slug: 'fixture-box', graph: 1, machineAgents: 1, chat: 0, adoptBrief: 1, panes: 2, usageGuard: 1, version: '0.4.0' },
  settings: { terminal: { theme: 'solarized-dark', fontSize: 14 } },
  graph: {
    seq: 4,
    session: 'work',
    nodes: [
      { id: '%1', kind: 'pane', agent: 'claude', label: 'lead', state: 'working', window: 1, windowName: 'lead', pane: 0, role: 'coordinator', run: 'r1', since: now - 90000 },
      { id: '%1/a1', kind: 'subagent', agent: 'explore', label: 'read the code', state: 'running', startedAt: now - 20000 },
      { id: '%2', kind: 'pane', agent: 'codex', label: 'tests', state: 'waiting', window: 2, windowName: 'tests', pane: 0, role: 'worker', parent: '%1', run: 'r1', adopted: true },
      { id: '%3', kind: 'pane', agent: 'claude', label: '<img src=x onerror="window.__pwned=1">', state: 'done', window: 3, pane: 0, role: 'worker', run: 'r1', done: true, summary: 'all green' },
    ],
    edges: [
      { from: '%1', to: '%1/a1', kind: 'subagent' },
      { from: '%1', to: '%2', kind: 'orch' },
      { from: '%1', to: '%3', kind: 'orch' },
    ],
  },
  windows: Array.from({ length: 12 }, (_, i) => ({ index: i + 1, id: `@${i + 1}`, name: ['lead', 'tests', 'docs'][i] ?? `window-number-${i + 1}`, active: i === 0 })),
  agents: {
    panes: [
      { id: '%1', session: 'work', window: 1, pane: 0, agent: 'claude', state: 'working', title: '✳ Plan the release' },
      { id: '%2', session: 'work', window: 2, pane: 0, agent: 'codex', state: 'waiting', prompt: { question: 'Which file?' }, orch: { role: 'worker', parent: '%1', run: 'r1', adopted: true } },
      { id: '%3', session: 'work', window: 3, pane: 0, agent: 'claude', state: 'done', orch: { role: 'worker', parent: '%1', run: 'r1', done: true } },
      { id: '%4', session: 'work', window: 4, pane: 0, agent: 'claude', state: 'idle' },
      { id: '%5', session: 'work', window: 5, pane: 0, agent: 'codex', state: 'idle', orch: { role: 'worker', parent: '%42', run: 'r2' } },
    ],
  },
  machines: [
    { slug: 'fixture-box', name: 'fixture-box', online: true },
    { slug: 'laptop', name: 'Laptop', online: true, sessions: 2 },
    { slug: 'nas', name: 'NAS', status: { state: 'asleep' } },
  ],
  panes: [{ id: '%1', window: 1, index: 0, active: true, agent: 'claude' }],
  history: { events: [{ ts: now - 5000, kind: 'delivered', from: '%1', to: '%2', text: 'run the tests' }] },
};

const requests = [];
const bodies = [];

function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json;charset=utf-8', 'cache-control': 'no-store' });
  res.end(JSON.stringify(body) + '\n');
}

function page(res, file, extra) {
  const config = JSON.stringify({ build: 'abcd1234', actions: ACTIONS, mux: 'tmux', muxLabel: 'tmux', signOut: true, account: { who: 'kim@example.invalid' }, ...extra }).replace(/</g, '\\u003c');
  const text = readFileSync(join(dist, file), 'utf8').replace('"__QUORVEL_CONFIG__"', config);
  res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
  res.end(text);
}

const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    const at = Date.now();
    requests.push({ method: req.method, path: url.pathname, query: url.search, at });
    if (body) bodies.push({ method: req.method, path: url.pathname, body: JSON.parse(body), at });
    const p = url.pathname;
    if (p === '/token') return json(res, 200, { token: tty.token });
    if (p === '/api/version') return json(res, 200, fx.version);
    if (p === '/api/settings') {
      if (req.method === 'PUT') fx.settings = JSON.parse(body);
      return json(res, 200, fx.settings);
    }
    if (p === '/api/graph') return json(res, 200, fx.graph);
    if (p === '/api/windows') return json(res, 200, fx.windows);
    if (p === '/api/panes') return json(res, 200, fx.panes);
    if (p === '/api/sessions') return json(res, 200, [{ name: 'work', windows: 3 }]);
    if (p === '/api/agents') return json(res, 200, fx.agents);
    if (p === '/api/machines') return json(res, 200, fx.machines);
    if (p === '/api/orch/adopt') return json(res, 200, { ok: true, child: JSON.parse(body).child, told: { [JSON.parse(body).child]: 'at turn end' } });
    if (p === '/api/machines/agents') return json(res, 404, { error: 'not found' });
    if (p === '/api/orch/history') return json(res, 200, fx.history);
    if (p === '/api/usage') return json(res, 200, { guard: { on: false, agents: [{ agent: 'claude', state: 'go', left: 0.5, timeLeft: 0.4, guarded: true }] } });
    if (p === '/api/action' || p === '/api/orch/release' || p === '/api/orch/about') return json(res, 200, { ok: true });
    const m = p.match(/^\/s\/([A-Za-z0-9_-]{1,64})\/?$/);
    if (m) return page(res, 'terminal.html', { session: m[1] });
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

// Element boxes: every visible control inside the viewport, and the given
// boxes inside it and clear of the key bar.
function boxes(tab, what, selectors) {
  return checkBoxes(check, tab, what, selectors);
}

async function shot(tab, name) {
  await tab.screenshot({ path: join(tmp, `${name}.png`) });
}

await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
let browser;
try {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });

  // ---- desktop ----
  let ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript(() => {
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('quorvel.settings', JSON.stringify({ theme: 'light' }));
    }
  });
  let tab = (current = await ctx.newPage());
  const errors = [];
  tab.on('pageerror', (e) => errors.push(String(e)));
  await tab.goto(`${base}/s/work`);
  await tab.waitForSelector('.xterm', { timeout: 10000 });
  const termBg = () => tab.evaluate(() => getComputedStyle(document.querySelector('.term')).backgroundColor);
  const account = await until(async () => (await termBg()) === 'rgb(0, 43, 54)' && true);
  await check('the account wins over the browser at start (Solarized Dark)', !!account, await termBg());
  await check('and is stored in the browser', JSON.parse(await tab.evaluate(() => localStorage.getItem('quorvel.settings'))).theme === 'solarized-dark');
  await check('the interface follows the theme', (await tab.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim())) === '#002b36');

  // Settings sheet: a burst of changes goes to the account once, 500 ms after the last.
  // (the desk keeps "Settings" in its sidebar's foot)
  await tab.click('.desk-side .side-settings');
  await tab.waitForSelector('.sheet .swatch', { timeout: 5000 });
  await boxes(tab, 'settings sheet at 1280x800', ['.sheet']);
  await shot(tab, 'settings-1280');
  const putsBefore = bodies.filter((b) => b.method === 'PUT').length;
  // two changes at once (the sheet draws itself again after each)
  // (the time of the last change is taken in the page: a loaded machine may
  // take a while to answer the evaluation)
  const lastChange = await tab.evaluate(() => {
    const [a, b] = ['quorvel', 'dracula'].map((t) => document.querySelector(`.swatch[data-theme="${t}"]`));
    a.click();
    b.click();
    return Date.now();
  });
  const recoloured = await until(async () => (await termBg()) === 'rgb(40, 42, 54)' && true, 3000);
  await check('choosing Dracula recolours the terminal', !!recoloured, await termBg());
  const early = await until(() => bodies.filter((b) => b.method === 'PUT').slice(putsBefore).find((b) => b.at - lastChange < 450), Math.max(0, lastChange + 450 - Date.now()));
  await check('nothing is sent within 500 ms of a change', !early, JSON.stringify(early && early.at - lastChange));
  const put = await until(() => bodies.filter((b) => b.method === 'PUT').slice(putsBefore));
  await sleep(700);
  const puts = bodies.filter((b) => b.method === 'PUT').slice(putsBefore);
  await check('the burst is sent once, after 500 ms', !!put && puts.length === 1 && puts[0].at - lastChange >= 450 && puts[0].body.terminal?.theme === 'dracula', JSON.stringify(puts.map((p) => [p.at - lastChange, p.body.terminal?.theme])));

  // Import: a Windows Terminal scheme that names magenta, and a broken file.
  const wt = { name: 'Campbell Fixture', background: '#0C0C0C', foreground: '#CCCCCC' };
  for (const n of ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white']) {
    wt[n] = '#101010';
    wt['bright' + n[0].toUpperCase() + n.slice(1)] = '#202020';
  }
  await tab.setInputFiles('.sheet input[type=file]', [
    { name: 'campbell.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(wt)) },
    { name: 'v2.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ format: 'quorvel-theme', version: 2, 'Background Color': '#000000' })) },
  ]);
  const imported = await until(async () => (await termBg()) === 'rgb(12, 12, 12)' && true, 5000);
  await check('an imported scheme is chosen and recolours the terminal', !!imported, await termBg());
  const problems = (await tab.textContent('.import-problems').catch(() => '')) ?? '';
  await check('the broken file is named with its reason', problems === 'v2.json: version: 1 (this page reads version 1)', JSON.stringify(problems));
  await check('the custom theme can be removed', await tab.isVisible('button[title="Remove Campbell Fixture"]'));
  await tab.keyboard.press('Escape');

  // Agents: chip, card, graph.
  // Its glyph is the page's own icon; its name says the count.
  const chipName = () => tab.evaluate(() => { const c = document.querySelector('.agents-chip'); return c?.querySelector('svg.icon-agents') ? c.getAttribute('aria-label') : null; });
  const chip = await until(async () => ((await chipName()) === 'Agents 4' ? true : null));
  await check('the chip counts the agents and is lit', !!chip && (await tab.evaluate(() => document.querySelector('.agents-chip').classList.contains('lit'))), `${await chipName()}: ${await tab.textContent('.agents-chip')}`);
  await check('and marked waiting', await tab.evaluate(() => document.querySelector('.agents-chip').classList.contains('waiting')));
  const rows = await until(async () => {
    const r = await tab.$$eval('.agent-card .card-row', (bs) => bs.map((b) => [b.querySelector('.card-name').textContent, b.querySelector('.card-tag').textContent, b.style.paddingLeft, !!b.querySelector('.card-branch')]));
    return r.length ? r : null;
  });
  await check('the card lists the window\'s agents with their tags', JSON.stringify(rows) === JSON.stringify([
    ['lead', 'coordinator', '8px', false],
    ['read the code', 'subagent', '20px', true],
    ['tests', 'window 2', '20px', true],
    ['<img src=x onerror="window.__pwned=1">', 'window 3', '20px', true],
  ]), JSON.stringify(rows));
  await check('the card\'s head counts rows and working ones', ((await tab.textContent('.agent-card .card-fold')) ?? '').includes('Agents · 4') && ((await tab.textContent('.card-working')) ?? '').includes('2 working'));
  await check('a label is shown as text', !(await tab.evaluate(() => !!document.querySelector('.agent-card img') || window.__pwned !== undefined)));
  await check('the active pane is the shown row', (await tab.getAttribute('.card-row.shown', 'data-node')) === '%1');
  await tab.click('.card-move');
  const moved = await tab.evaluate(() => {
    const c = document.querySelector('.agent-card').getBoundingClientRect();
    const w = document.querySelector('.term-wrap').getBoundingClientRect();
    return { stored: localStorage.getItem('quorvel.agentPeekAt'), right: Math.round(w.right - c.right), bottom: Math.round(w.bottom - c.bottom) };
  });
  await check('the move button sends the card to the bottom right and stores it', moved.stored === 'bottom-right' && moved.right <= 10 && moved.bottom <= 10, JSON.stringify(moved));
  await boxes(tab, 'terminal at 1280x800', ['.agent-card']);
  await shot(tab, 'terminal-1280');

  await tab.click('.agents-chip');
  await tab.waitForSelector('.graph-view .graph-node', { timeout: 5000 });
  const graphHead = await tab.textContent('.graph-head h2');
  await check('the graph view is titled by machine and session', graphHead === 'Agents · fixture-box › work', graphHead);
  await check('scoped to the window in front', ((await tab.textContent('.graph-head .scope.lit')) ?? '') === 'Window 1 · lead');
  await check('it counts agents and handoffs', (await tab.textContent('.graph-count')) === '4 agents, 3 handoffs');
  const layoutBoxes = await tab.$$eval('.graph-node', (ns) => Object.fromEntries(ns.map((n) => [n.dataset.node, [parseFloat(n.style.left), parseFloat(n.style.top)]])));
  await check('the coordinator sits over its middle child', layoutBoxes['%1'][0] === layoutBoxes['%2'][0] && layoutBoxes['%1'][1] < layoutBoxes['%2'][1], JSON.stringify(layoutBoxes));
  await check('a worker with a coordinator offers Release', await tab.isVisible('.graph-node[data-node="%2"] .node-release'));
  await check('an adopted agent without a role says so', (await tab.textContent('.graph-node[data-node="%2"] .node-role')) === 'No role');
  await boxes(tab, 'graph at 1280x800', ['.graph-view .zoom-bar']);
  await shot(tab, 'graph-1280');
  const draws = Number(await tab.getAttribute('.graph-view', 'data-draws'));
  await sleep(4500); // two reads of the same graph
  await check('an unchanged graph is not drawn again', Number(await tab.getAttribute('.graph-view', 'data-draws')) === draws);
  for (let i = 0; i < 12; i++) await tab.click('.zoom-bar button[title^="zoom in"]');
  await check('zooming in stops at 200 %', (await tab.textContent('.zoom-label')) === '200%');
  for (let i = 0; i < 12; i++) await tab.click('.zoom-bar button[title^="zoom out"]');
  await check('zooming out stops at 20 %', (await tab.textContent('.zoom-label')) === '20%');
  await tab.click('.zoom-bar button[title^="everything"]');
  await tab.click('.history-tab');
  await until(() => tab.isVisible('.history-row'), 5000);
  await check('History lists what the run handed over', ((await tab.textContent('.history-row').catch(() => '')) ?? '').includes('run the tests'));
  const n = requests.length;
  await tab.click('.graph-node[data-node="%2"]');
  await tab.waitForSelector('.graph-view', { state: 'detached', timeout: 5000 }).catch(() => null);
  const acts = await until(() => {
    const a = bodies.filter((b) => b.path === '/api/action' && requests.indexOf(requests.find((r) => r.at === b.at)) >= n - 1).map((b) => [b.body.action, b.body.arg ?? b.body.target]);
    return a.some((x) => x[0] === 'select-pane') && a;
  });
  await check('a graph node opens its pane (goto-window 2, select-pane %2)', JSON.stringify(acts?.slice(-2)) === JSON.stringify([['goto-window', 2], ['select-pane', '%2']]), JSON.stringify(acts));

  // The desk: sidebar, tabs, status bar, adoption by dragging.
  await check('the sidebar is open at 1280 px', await tab.isVisible('.desk-side'));
  const more = await until(async () => ((await tab.textContent('.tab-more').catch(() => '')) ?? '').match(/^(\d+) more$/));
  const shownTabs = await tab.$$eval('.tab-strip .tab', (ts) => ts.map((t) => t.dataset.window));
  await check('twelve tabs in the head: the first that fit, the active one, and "<n> more"', !!more && Number(more[1]) + shownTabs.length === 12 && shownTabs[0] === '1' && shownTabs.length >= 2, `${more?.[0]} ${shownTabs}`);
  await check('the status bar names qv, the multiplexer and sharing', (await tab.textContent('.desk-status')) === 'qv 0.4.0 · tmux · shared', await tab.textContent('.desk-status'));
  const side = await until(async () => {
    const r = await tab.$$eval('.side-window', (ws) => ws.map((w) => [w.dataset.window, w.style.paddingLeft]));
    return r.length >= 4 ? r : null;
  });
  await check('workers are nested under their coordinator\'s window', JSON.stringify(side?.slice(0, 4)) === JSON.stringify([['work:1', '12px'], ['work:2', '26px'], ['work:3', '26px'], ['work:4', '12px']]), JSON.stringify(side));
  await check('the session summary counts who asks and works', ((await tab.textContent('.side-session.own .meta')) ?? '') === '1 asking · 1 working · Plan the release', await tab.textContent('.side-session.own .meta'));
  await check('the other machines are listed, asleep ones dimmed', JSON.stringify(await tab.$$eval('.side-other', (ms) => ms.map((m) => [m.textContent, m.tagName]))) === JSON.stringify([['Laptop2 sessions', 'A'], ['NASasleep', 'SPAN']]));
  const dragOver = async (from, to) => {
    await tab.hover(`.side-window[data-pane="${from}"]`);
    await tab.mouse.down();
    await tab.hover(`.side-window[data-pane="${to}"]`, { position: { x: 30, y: 5 } });
    await tab.hover(`.side-window[data-pane="${to}"]`, { position: { x: 40, y: 6 } });
    const tip = (await tab.textContent('.drop-tip').catch(() => '')) ?? '';
    await tab.mouse.up();
    return tip;
  };
  const refused = await dragOver('%1', '%2');
  await check('dragging a coordinator onto its own worker is refused', refused === "Can't drop: tests works under lead: it would go round", JSON.stringify(refused));
  await check('and nothing is sent', !bodies.some((b) => b.path === '/api/orch/adopt'));
  const ok = await dragOver('%4', '%1');
  await check('a free agent dragged onto another may drop', ok === 'Drop here: Make window-number-4 a worker of lead', JSON.stringify(ok));
  const adopt = await until(() => bodies.find((b) => b.path === '/api/orch/adopt'));
  await check('the drop asks to adopt it', JSON.stringify(adopt?.body) === JSON.stringify({ parent: '%1', child: '%4' }), JSON.stringify(adopt?.body));
  const said = await until(async () => ((await tab.textContent('.side-note').catch(() => '')) ?? '').includes('is now a worker') && tab.textContent('.side-note'));
  await check('and says so, told at turn end', said === 'window-number-4 is now a worker of lead, with its conversation so far. It is working, so it is told once its turn ends.', JSON.stringify(said));
  const orphan = (await tab.textContent('.side-orphan').catch(() => '')) ?? '';
  await check('a worker whose coordinator ended is listed as orphaned', orphan.includes('codex · window 5 · its coordinator %42 is gone'), JSON.stringify(orphan));
  await tab.click('.side-orphan button[title="Make it no one\'s worker"]');
  const released = await until(() => bodies.find((b) => b.path === '/api/orch/release'));
  await check('its Release lets it go', released?.body?.pane === '%5', JSON.stringify(released?.body));
  await tab.click('.side-window[data-pane="%2"]', { button: 'right' });
  // the menu's code may still be on its way
  await tab.waitForSelector('.side-menu button', { timeout: 5000 }).catch(() => {});
  const menu = await tab.$$eval('.side-menu button', (bs) => bs.map((b) => b.textContent));
  await check('a worker\'s context menu offers rename, role and release', JSON.stringify(menu) === JSON.stringify(['Rename window…', 'Set role…', 'Release from lead']), JSON.stringify(menu));
  await tab.keyboard.press('Escape');
  const deskGlyphs = await fontGlyphs(tab);
  await check('no control of the desk\'s head relies on a symbol or emoji font', deskGlyphs.controls >= 6 && deskGlyphs.found.length === 0, `${deskGlyphs.controls} controls: ${deskGlyphs.found.join('; ')}`);
  await boxes(tab, 'desk at 1280x800', ['.desk-side', '.desk-status', '.agent-card']);
  await shot(tab, 'desk-1280');
  await tab.click('.side-toggle');
  await check('the toggle shuts the sidebar and stores it', (await tab.isHidden('.desk-side')) && (await tab.evaluate(() => localStorage.getItem('quorvel.side'))) === 'shut');
  await check('no script errors on the desktop', errors.length === 0, errors.join('\n'));
  await ctx.close();

  ctx = await browser.newContext({ viewport: { width: 1099, height: 800 } });
  tab = current = await ctx.newPage();
  tab.on('pageerror', (e) => errors.push(String(e)));
  await tab.goto(`${base}/s/work`);
  await tab.waitForSelector('.desk-title', { timeout: 10000 });
  await check('at 1099 px the sidebar starts shut', await tab.isHidden('.desk-side'));
  await ctx.close();

  // ---- phone ----
  ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  await ctx.addInitScript(() => localStorage.setItem('quorvel.agentPeekAt', 'bottom-left'));
  tab = current = await ctx.newPage();
  tab.on('pageerror', (e) => errors.push(String(e)));
  await tab.goto(`${base}/s/work`);
  await tab.waitForSelector('.keybar', { timeout: 10000 });
  await until(() => tab.isVisible('.agents-chip.lit'));
  await check('a narrow screen starts with the card folded', !!(await until(() => tab.isVisible('.agent-card.folded'))));
  const phoneGlyphs = await fontGlyphs(tab);
  await check('no head or floating button of a phone relies on a symbol or emoji font', phoneGlyphs.controls >= 4 && phoneGlyphs.found.length === 0, `${phoneGlyphs.controls} controls: ${phoneGlyphs.found.join('; ')}`);
  await tab.tap('.agent-card .card-fold');
  await until(() => tab.isVisible('.agent-card .card-row'));
  const corner = await tab.evaluate(() => {
    const c = document.querySelector('.agent-card').getBoundingClientRect();
    const w = document.querySelector('.term-wrap').getBoundingClientRect();
    return { left: Math.round(c.left - w.left), bottom: Math.round(w.bottom - c.bottom) };
  });
  await check('the card stands in its stored corner (bottom left)', corner.left <= 10 && corner.bottom <= 10, JSON.stringify(corner));
  await boxes(tab, 'terminal at 390x844', ['.agent-card', '.keybar']);
  await shot(tab, 'terminal-390');
  await tab.tap('.agents-chip');
  await tab.waitForSelector('.graph-view .graph-node', { timeout: 5000 });
  await boxes(tab, 'graph at 390x844', ['.graph-view .zoom-bar', '.graph-close']);
  await shot(tab, 'graph-390');
  await tab.keyboard.press('Escape');
  await check('Escape closes the graph', !!(await until(async () => !(await tab.$('.graph-view')))));
  await check('the phone keeps no font size of its own until it changes one', (await tab.evaluate(() => localStorage.getItem('quorvel.fontSize'))) === null);
  const putsThen = bodies.filter((b) => b.method === 'PUT').length;
  await tab.locator('.keybar button.key', { hasText: /^A\+$/ }).first().tap();
  await check('A+ on a phone keeps the size in this browser', !!(await until(() => tab.evaluate(() => localStorage.getItem('quorvel.fontSize')))));
  await sleep(900);
  await check('and sends nothing to the account', bodies.filter((b) => b.method === 'PUT').length === putsThen);
  await tab.tap('.floating button[title="settings"]');
  await tab.waitForSelector('.sheet .swatch', { timeout: 5000 });
  await boxes(tab, 'settings sheet at 390x844', ['.sheet', '.keybar']);
  await check('the sheet says this device keeps its own size', ((await tab.textContent('.sheet').catch(() => '')) ?? '').includes('This device keeps its own size'));
  await shot(tab, 'settings-390');
  await tab.keyboard.press('Escape');
  await check('no script errors on the phone', errors.length === 0, errors.join('\n'));
  await ctx.close();

  // ---- a share older than its page: the note fits a phone either way up, and so does a sheet ----
  fx.version.staleServer = true;
  for (const [width, height] of [[390, 844], [844, 390]]) {
    ctx = await browser.newContext({ viewport: { width, height }, isMobile: true, hasTouch: true });
    tab = current = await ctx.newPage();
    tab.on('pageerror', (e) => errors.push(String(e)));
    await tab.goto(`${base}/s/work`);
    await tab.waitForSelector('.top button.update:not(.hidden)', { timeout: 10000 });
    await check(`${width}x${height}: the note says to restart`, (await text(tab, '.top button.update')) === 'Server is running older code — restart quorvel-tunnel');
    // (against the screen's width: a phone's browser widens its viewport to a page wider than it)
    const wide = await tab.evaluate(() => {
      const b = document.querySelector('.top button.update');
      return { page: document.documentElement.scrollWidth, right: Math.round(b.getBoundingClientRect().right), text: b.scrollWidth, box: b.clientWidth, viewport: innerWidth };
    });
    await check(`${width}x${height}: the note stands whole on the screen, the page no wider`, wide.page <= width && wide.viewport === width && wide.right <= width && wide.text <= wide.box, JSON.stringify(wide));
    await boxes(tab, `stale note at ${width}x${height}`, ['.top button.update', '.keybar']);
    await shot(tab, `stale-${width}`);
    // a sheet taller than the room above the key bar scrolls inside it
    await tab.tap('.floating button[title="settings"]');
    await tab.waitForSelector('.sheet .swatch', { timeout: 5000 });
    await boxes(tab, `settings sheet at ${width}x${height}`, ['.sheet', '.keybar']);
    await shot(tab, `settings-${width}x${height}`);
    await ctx.close();
  }
  delete fx.version.staleServer;
  await check('no script errors with the note', errors.length === 0, errors.join('\n'));
} catch (e) {
  await check('views run', false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  tty.closeAll();
  server.close();
}
if (failures.length) console.log(`${failures.length} failed; screenshots in ${tmp}`);
else {
  console.log(`screenshots checked in ${tmp} (removed)`);
  rmSync(tmp, { recursive: true, force: true });
}
process.exit(failures.length ? 1 : 0);
