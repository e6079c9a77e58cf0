// The terminal page's machine and agents views end to end: a real share (our
// qv-dev, ttyd and tmux on a private server) serving the built pages to
// Debian's chromium.
//
//   node tests/web/share_views_e2e.mjs <part> --bin <build/bin>
//
// Parts: "machine" (the metrics reading and sheet, the terminal figures and
// the ghost-shell view, at 1280x800 and 390x844, checked by element boxes);
// "agents" (stand-in Claude agents in the share's panes, one with a
// subagent, two made its workers through the orchestration routes: the
// chip, the card, the graph, release and roles, and the desk's groups,
// checked against what the share answers); "record" (writes the answers the
// fixture tests serve, tests/web/fixtures/machine.json, from a real share);
// "drift" (fails when the share's answers no longer have the recorded shape).
// On a failure a screenshot is kept in the test's temporary folder.

import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checkBoxes } from './page_boxes.mjs';
import { Share } from './share_process.mjs';
import { checker, finish, sleep } from './checks.mjs';

const root = new URL('../../', import.meta.url).pathname;
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

const argv = process.argv.slice(2);
const part = argv[0];
const bin = argv[argv.indexOf('--bin') + 1];
if (!['machine', 'agents', 'record', 'drift'].includes(part) || argv.indexOf('--bin') < 0 || !bin) {
  console.error('usage: share_views_e2e.mjs machine|agents|record|drift --bin <build/bin>');
  process.exit(2);
}

// the changelog site out of reach, so that what's new answers the same everywhere
if (part === 'record' || part === 'drift') process.env.QV_BASE_URL = 'http://127.0.0.1:9';
const tmp = mkdtempSync(join(tmpdir(), `qv-web-views-${part}-`));
const token = 'e2e' + Math.random().toString(16).slice(2).padEnd(13, '0');
const share = new Share({ bin, dist: join(root, 'web/dist'), dir: tmp, token });
// The plan-usage answer lists the agents whose folders the share's HOME
// holds: both are made, so its shape does not hang on what this machine has.
if (part === 'record' || part === 'drift')
  for (const d of ['.claude', '.codex']) mkdirSync(join(share.userHome, d), { recursive: true });
let browser;
let current = null;
const failures = [];

const check = checker(failures, tmp, () => current);

async function poll(fn, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const v = await fn();
    if (v) return v;
  }
  return null;
}
const text = (tab, sel) => tab.textContent(sel, { timeout: 2000 }).catch(() => null);

function boxes(tab, what, selectors) {
  return checkBoxes(check, tab, what, selectors);
}

async function launch() {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

async function open(viewport, phone = false, path = '/s/work') {
  const ctx = await browser.newContext(phone ? { viewport, isMobile: true, hasTouch: true, deviceScaleFactor: 2 } : { viewport });
  const tab = (current = await ctx.newPage());
  tab.errors = [];
  tab.on('pageerror', (e) => tab.errors.push(String(e)));
  await tab.goto(`http://127.0.0.1:${share.port}${path}${path.includes('?') ? '&' : '?'}k=${token}`);
  await tab.waitForSelector('.xterm', { timeout: 15000 });
  return { ctx, tab };
}

// ---- machine: metrics and ghost shells ----

async function machinePart() {
  await launch();
  const { ctx, tab } = await open({ width: 1280, height: 800 });
  const reading = await poll(async () => {
    const t = await text(tab, '.desk-status .status-metrics');
    return t && /^mem \d+%/.test(t) ? t : null;
  });
  const m = (await share.api('GET', '/api/metrics')).json;
  const last = m.samples.at(-1);
  const pct = Math.round((last.memUsed / m.machine.memTotal) * 100);
  const shown = Number(reading?.match(/^mem (\d+)%/)?.[1]);
  await check("the status bar reads the machine's memory as the share reports it", Math.abs(shown - pct) <= 2, `${reading} vs ${pct}%`);
  await check('without swap it names memory alone', !m.machine.swapTotal ? !reading.includes('swap') : reading.includes('swap'), reading);
  const health = (await share.api('GET', '/api/health')).json;
  await check('the terminal figures chip stays hidden at level ok', health.ptys.level !== 'ok' || (await tab.isHidden('.pty-chip')), health.ptys.level);

  await tab.click('.desk-side .side-link:text-is("Metrics")');
  await tab.waitForSelector('.sheet .metric.cpu', { timeout: 10000 });
  await check('the sheet is "this machine"', (await text(tab, '.sheet-head h2')) === 'this machine');
  const memHead = (await text(tab, '.metric.memory .metric-head')) ?? '';
  const gib = m.machine.memTotal / 1024 ** 3;
  const totalShown = Number(memHead.match(/of ([\d.]+) GB$/)?.[1]);
  await check('memory: "<used> of <total>" in 1,024-based units', Math.abs(totalShown - gib) < 0.06 || Math.abs(totalShown - Math.round(gib)) === 0, memHead);
  await check('memory: the share with its terminals and the share alone', /qv and its terminals [\d.]+ (MB|GB) in \d+ process(es)? · qv itself [\d.]+ (MB|GB) in \d+/.test(memHead), memHead);
  await check('memory draws three lines over the samples', (await tab.$$eval('.metric.memory svg > *', (l) => l.length)) === 3);
  await check('no swap chart without swap', m.machine.swapTotal > 0 || !(await tab.$('.metric.swap')));
  const cpuHead = (await text(tab, '.metric.cpu .metric-head')) ?? '';
  await check('cpu: load on the machine\'s cores', cpuHead.includes(` on ${m.machine.cpus} cores`) && /load \d+\.\d\d/.test(cpuHead), cpuHead);
  const terms = (await text(tab, '.metric.terminals')) ?? '';
  // (the count is the whole machine's, which other programs change meanwhile)
  await check("terminals: the share's figures, ghosts not counted yet", new RegExp(`^PTY ~?\\d+ of ${health.ptys.max} · ghost shells not counted yet`).test(terms), terms);
  await check('the note says what is kept', (await text(tab, '.sheet .note')) === `The last ${Math.round(m.window / 60000)} minutes, every ${Math.round(m.every / 1000)} seconds. qv keeps them and nothing else does.`);
  await boxes(tab, 'metrics at 1280x800', ['.sheet']);
  await tab.screenshot({ path: join(tmp, 'metrics-1280.png') });

  await tab.click('.metric.terminals button:text-is("Review ghost shells")');
  const ghosts = (await share.api('GET', '/api/ptys')).json;
  await tab.waitForSelector('.sheet .ghost-summary', { timeout: 10000 });
  const v = (await share.api('GET', '/api/version')).json;
  await check('the ghost view is titled by the machine', (await text(tab, '.sheet-head h2')) === `Ghost shells · ${v.hostname}`);
  await check('"What is this?" starts open with the machine\'s terminal count', (await tab.getAttribute('.ghost-explain', 'open')) !== null && ((await text(tab, '.ghost-explain p')) ?? '').includes(`one of this computer's ${health.ptys.max} terminals`));
  const summary = (await text(tab, '.ghost-summary')) ?? '';
  if (Array.isArray(ghosts?.ghosts?.ttys)) await check('the ghost list as the share reads it', ghosts.ghosts.ttys.length ? summary.startsWith(`${ghosts.ghosts.ttys.length} ghost shell`) : summary.startsWith('No ghost shells.'), summary);
  else await check('a share that cannot look for ghosts says so, with its figures', summary === "Couldn't check for ghost shells." && new RegExp(`\\d+ of ${health.ptys.max} in use`).test((await text(tab, '.sheet .meta')) ?? ''), summary);
  await check('opening it is counted', (await tab.evaluate(() => localStorage.getItem('quorvel.ghosts.seen'))) === '1');
  await tab.keyboard.press('Escape');

  // uploads: the browser lists what the share keeps, and files open only in forms that cannot script
  mkdirSync(join(share.home, 'uploads', 'shots'), { recursive: true });
  writeFileSync(join(share.home, 'uploads', 'draw.svg'), '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>');
  writeFileSync(join(share.home, 'uploads', 'shots', 'note.txt'), 'hello');
  await tab.click('.desk-side .side-link:text-is("Uploads")');
  await tab.waitForSelector('.sheet .upload-row', { timeout: 10000 });
  const listed = await tab.$$eval('.upload-name', (bs) => bs.map((b) => b.textContent));
  await check('the uploads browser lists the share\'s folder and file', listed.includes('▸ shots') && listed.includes('draw.svg'), JSON.stringify(listed));
  const heads = await tab.evaluate(async () => {
    const r = await fetch('/api/uploads/file?path=draw.svg&inline=1', { credentials: 'same-origin' });
    return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), sniff: r.headers.get('x-content-type-options'), disp: r.headers.get('content-disposition') };
  });
  await check('an uploaded SVG asked inline is not served as a document that runs script', heads.status === 200 && heads.csp === 'sandbox' && heads.sniff === 'nosniff' && (!/svg/.test(heads.type ?? '') || (heads.disp ?? '').startsWith('attachment')), JSON.stringify(heads));
  await tab.click('.upload-name:text-is("▸ shots")');
  await check('a folder opens in place', !!(await poll(async () => (await tab.$$eval('.upload-name', (bs) => bs.map((b) => b.textContent))).includes('note.txt'), 5000)));
  await tab.keyboard.press('Escape');
  await check('no script errors on the desktop', tab.errors.length === 0, tab.errors.join('\n'));
  await ctx.close();

  const phone = await open({ width: 390, height: 844 }, true);
  await check('the phone\'s head carries the spark line', !!(await poll(() => phone.tab.isVisible('.top .spark'))));
  await check('titled "this machine" at level ok', (await phone.tab.getAttribute('.top .spark', 'title')) === 'this machine' && !(await phone.tab.$('.spark .spark-warn')));
  await phone.tab.tap('.top .spark');
  await phone.tab.waitForSelector('.sheet .metric.cpu', { timeout: 10000 });
  await boxes(phone.tab, 'metrics at 390x844', ['.sheet', '.keybar']);
  await phone.tab.screenshot({ path: join(tmp, 'metrics-390.png') });
  await check('no script errors on the phone', phone.tab.errors.length === 0, phone.tab.errors.join('\n'));
  await phone.ctx.close();
}

// ---- agents: stand-in agents, workers and a subagent ----

async function agentsPart() {
  share.announce();
  const pane = (name) => share.tmux('new-window', '-d', '-P', '-F', '#{pane_id}', '-n', name, '-t', '=work:', share.claudeCommand({ script: true })).out;
  const lead = pane('lead');
  const tests = pane('tests');
  const docs = pane('docs');
  const graph = async () => (await share.api('GET', '/api/graph?session=work')).json;
  await check('the stand-ins are watched', !!(await poll(async () => {
    const a = (await share.api('GET', '/api/agents')).json;
    return a?.panes?.filter((p) => p.agent === 'claude').length === 3;
  })));
  share.tmux('send-keys', '-t', lead, 'subagent', 'Enter');
  for (const child of [tests, docs]) {
    // (told nothing: typing the news into both stand-ins takes seconds the page's views never show)
    const r = await share.api('POST', '/api/orch/adopt', { parent: lead, child, tell: false });
    await check(`the share adopts ${child} under ${lead}`, r.status === 200, r.text);
  }
  const g = await poll(async () => {
    const x = await graph();
    return x?.edges?.length === 3 ? x : null;
  });
  await check('the share reports a subagent and two handoffs', !!g, JSON.stringify(await graph()));
  const byId = Object.fromEntries(g.nodes.map((n) => [n.id, n]));
  const sub = g.nodes.find((n) => n.kind === 'subagent');
  // the window in front of the page's own tmux client (a session grouped with "work")
  const inFront = () => {
    const rows = share.tmux('list-sessions', '-F', '#{session_name} #{session_attached} #{window_index}').out.split('\n');
    const mine = rows.map((r) => r.split(' ')).find(([name, attached]) => name.startsWith('work__') && attached !== '0');
    return mine ? Number(mine[2]) : null;
  };

  await launch();
  const { ctx, tab } = await open({ width: 1280, height: 800 });
  // the lead's window in front, as a click on its row in the sidebar brings it
  await tab.click(`.side-window[data-window="work:${byId[lead].window}"]`);
  await poll(() => inFront() === byId[lead].window);
  // Its glyph is the page's own icon; its name says the count.
  const chipName = () => tab.evaluate(() => { const c = document.querySelector('.agents-chip'); return c?.querySelector('svg.icon-agents') ? c.getAttribute('aria-label') : null; });
  const chip = await poll(async () => ((await chipName()) === `Agents ${g.nodes.length}` ? true : null));
  await check('the chip counts the share\'s agents and is lit', !!chip && (await tab.evaluate(() => document.querySelector('.agents-chip').classList.contains('lit'))), `${await chipName()}: ${await text(tab, '.agents-chip')}`);
  const rows = await poll(async () => {
    const r = await tab.$$eval('.agent-card .card-row', (bs) => bs.map((b) => [b.dataset.node, b.querySelector('.card-name').textContent, b.querySelector('.card-tag').textContent]));
    return r.length === 4 ? r : null;
  });
  // the lead, then whom it handed work to in the share's order of edges
  const tag = (n) => (n.kind === 'subagent' ? 'subagent' : `window ${n.window}`);
  const want = [[lead, byId[lead].label, 'coordinator'], ...g.edges.filter((e) => e.from === lead).map((e) => [e.to, byId[e.to].label, tag(byId[e.to])])];
  await check('the card lists the window\'s agents as the share names them', JSON.stringify(rows) === JSON.stringify(want), `${JSON.stringify(rows)} vs ${JSON.stringify(want)}`);

  // the desk: workers nested under the lead, its subagent group
  const side = await poll(async () => {
    const r = await tab.$$eval('.side-window', (ws) => ws.map((w) => [w.dataset.pane ?? '', w.style.paddingLeft]));
    return r.filter((x) => x[0]).length === 3 ? r.filter((x) => x[0]) : null;
  });
  await check('the sidebar nests the workers under their coordinator', JSON.stringify(side) === JSON.stringify([[lead, '12px'], [tests, '26px'], [docs, '26px']]), JSON.stringify(side));
  const subs = await poll(() => text(tab, '.side-group[data-group="subs"] summary'));
  await check('the lead\'s window shows its running subagent group', subs === 'Subagents1 running', JSON.stringify(subs));

  await tab.click('.agents-chip');
  await tab.waitForSelector('.graph-view .graph-node', { timeout: 10000 });
  await check('the graph counts what the share reports', (await text(tab, '.graph-count')) === `${g.nodes.length} agents, ${g.edges.length} handoffs`);
  await check('each node the share reports is drawn', JSON.stringify((await tab.$$eval('.graph-node', (ns) => ns.map((n) => n.dataset.node))).sort()) === JSON.stringify(g.nodes.map((n) => n.id).sort()));
  await check('the adopted workers have no role yet', (await text(tab, `.graph-node[data-node="${docs}"] .node-role`)) === 'No role');
  await tab.screenshot({ path: join(tmp, 'graph-1280.png') });

  // a role for docs
  await tab.click(`.graph-node[data-node="${docs}"] .node-role`);
  await tab.fill('.role-field', '  writes   the docs ');
  await tab.press('.role-field', 'Enter');
  const about = await poll(async () => (await graph())?.nodes?.find((n) => n.id === docs)?.about);
  await check('the role reaches the share, its white space folded', about === 'writes the docs', JSON.stringify(about));
  const roleShown = await poll(async () => ((await text(tab, `.graph-node[data-node="${docs}"] .node-role`)) === 'writes the docs' ? true : null), 8000);
  await check('and the graph shows it', !!roleShown, await text(tab, `.graph-node[data-node="${docs}"] .node-role`));

  // release tests
  const answer = tab.waitForResponse((r) => r.url().includes('/api/orch/release'), { timeout: 75000 });
  const asked = Date.now();
  await tab.click(`.graph-node[data-node="${tests}"] .node-release`);
  const res = await answer;
  await check(`the share answers the release (${Date.now() - asked} ms)`, res.status() === 200, await res.text());
  const released = await poll(async () => {
    const x = await graph();
    return x && !x.edges.some((e) => e.to === tests && e.kind === 'orch') ? x : null;
  });
  await check('Release lets the worker go at the share', !!released, JSON.stringify(await graph()));
  const said = await poll(async () => ((await text(tab, '.flash')) ?? '').includes(`${byId[tests].label} is no one's worker now`), 5000);
  await check('and says so', !!said, await text(tab, '.flash'));
  const gone = await poll(async () => ((await tab.$(`.graph-node[data-node="${tests}"] .node-release`)) ? null : true), 8000);
  await check('its Release button goes with the edge', !!gone);

  // a node opens its pane
  await tab.click(`.graph-node[data-node="${docs}"]`);
  const front = await poll(() => inFront() === byId[docs].window, 10000);
  await check('a graph node opens its window at the share', !!front);
  await check('and leaves the graph', !(await tab.isVisible('.graph-view')));

  // the subagent ends: its group counts it done
  share.tmux('send-keys', '-t', lead, 'substop', 'Enter');
  const done = await poll(async () => {
    const t = await text(tab, '.side-group[data-group="subs"] summary');
    return t === 'Subagents1 done' ? t : null;
  }, 25000);
  await check('an ended subagent is counted done in the sidebar', !!done, await text(tab, '.side-group[data-group="subs"] summary'));
  await check('no script errors', tab.errors.length === 0, tab.errors.join('\n'));
  await ctx.close();
}

// ---- record: the answers the fixture tests serve ----

const FIXTURE = join(root, 'tests/web/fixtures/machine.json');

async function answers() {
  const out = {};
  await sleep(5500); // a second metrics sample
  for (const [key, path] of [
    ['version', '/api/version'],
    ['metrics', '/api/metrics'],
    ['health', '/api/health'],
    ['ptys', '/api/ptys'],
    ['usage', '/api/usage'],
    ['agents', '/api/agents'],
    ['uploads', '/api/uploads'],
    ['whatsnew', '/api/whatsnew'],
    ['machines', '/api/machines'],
  ]) {
    const r = await share.api('GET', path);
    out[key] = { status: r.status, body: r.json };
  }
  const clean = await share.api('POST', '/api/ptys/clean', { ttys: ['pts/99'] });
  out.clean = { status: clean.status, body: clean.json };
  const keep = await share.api('PUT', '/api/uploads/keep', { keepDays: 14 });
  out.keep = { status: keep.status, body: keep.json };
  // what depends on this machine and this run only
  delete out.version.body.muxSocket;
  return out;
}

async function recordPart() {
  const out = await answers();
  writeFileSync(FIXTURE, JSON.stringify(out, null, 1) + '\n');
  console.log(`recorded ${Object.keys(out).length} answers in ${FIXTURE}`);
  await check('every answer was JSON', Object.values(out).every((a) => a.body && typeof a.body === 'object'));
}

// The key paths of an answer (array items merged), with each value's kind.
function shape(v, at = '', out = new Set()) {
  if (Array.isArray(v)) v.forEach((x) => shape(x, at + '[]', out));
  else if (v && typeof v === 'object') for (const [k, x] of Object.entries(v)) shape(x, `${at}.${k}`, out);
  else out.add(`${at}:${v === null ? 'null' : typeof v}`);
  return out;
}

async function driftPart() {
  const recorded = JSON.parse(readFileSync(FIXTURE, 'utf8'));
  const now = await answers();
  for (const [key, a] of Object.entries(recorded)) {
    const was = shape(a.body);
    const is = shape(now[key]?.body);
    // a null may come as a number once a reading is there, and the reverse
    const norm = (s) => new Set([...s].map((p) => p.replace(/:(null|number)$/, ':num')));
    const gone = [...norm(was)].filter((p) => !norm(is).has(p));
    const added = [...norm(is)].filter((p) => !norm(was).has(p));
    await check(`${key}: the share answers as recorded (${a.status})`, now[key]?.status === a.status && !gone.length && !added.length, `status ${now[key]?.status}; gone ${gone.join(' ')}; new ${added.join(' ')}; record again with: share_views_e2e.mjs record`);
  }
}

try {
  await share.start();
  if (part === 'machine') await machinePart();
  else if (part === 'agents') await agentsPart();
  else if (part === 'record') await recordPart();
  else await driftPart();
} catch (e) {
  await check(`${part} runs`, false, String(e?.stack ?? e));
} finally {
  await browser?.close().catch(() => {});
  await share.stop();
}
finish(failures, tmp, share);
