// The terminal page's layout and roads end to end: a real share (our qv-dev,
// ttyd and tmux on a private server) with stand-in agents in its panes,
// serving the built pages to Debian's chromium at 1280x800 and at 390x844 (a
// phone: touch, twice the pixels).
//
//   node tests/web/front_e2e.mjs <part> --bin <build/bin>
//
// Parts: "rows" (the terminal's row pitch at two line heights); "desk" (the
// head's tools, the tab strip's fitting, worker cards and the role field);
// "graph" (the all-sessions graph, a subagent's conversation in its side
// panel, the agent card beside a phone's floating buttons); "chat" (the send
// button in reach, the "not recording" note coming while the chat is open);
// "goto" (a window named in the address survives the login). Every page
// reports its content security policy violations, and there must be none.
// On a failure a screenshot is kept in the test's temporary folder.

import { mkdirSync, mkdtempSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checkBoxes } from './page_boxes.mjs';
import { Share } from './share_process.mjs';
import { checker, finish, until } from './checks.mjs';

const root = new URL('../../', import.meta.url).pathname;
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

const PARTS = ['rows', 'desk', 'graph', 'chat', 'goto'];
const argv = process.argv.slice(2);
const part = argv[0];
const bin = argv[argv.indexOf('--bin') + 1];
if (!PARTS.includes(part) || argv.indexOf('--bin') < 0 || !bin) {
  console.error(`usage: front_e2e.mjs ${PARTS.join('|')} --bin <build/bin>`);
  process.exit(2);
}

const tmp = mkdtempSync(join(tmpdir(), `qv-web-front-${part}-`));
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME, { recursive: true });
const token = 'e2e' + Math.random().toString(16).slice(2).padEnd(13, '0');
const share = new Share({ bin, dist: join(root, 'web/dist'), dir: tmp, token });
let browser;
let current = null;
const failures = [];
const check = checker(failures, tmp, () => current);
const text = async (tab, sel) => ((await tab.textContent(sel, { timeout: 2000 }).catch(() => '')) ?? '').trim();

const DESKTOP = { name: '1280x800', viewport: { width: 1280, height: 800 }, phone: false };
const PHONE = { name: '390x844', viewport: { width: 390, height: 844 }, phone: true };

// Every content security policy violation of every page.
const violations = [];

async function launch() {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

async function context(size) {
  const ctx = await browser.newContext(size.phone ? { viewport: size.viewport, isMobile: true, hasTouch: true, deviceScaleFactor: 2 } : { viewport: size.viewport });
  await ctx.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`));
  });
  ctx.on('console', (m) => {
    if (m.type() === 'error' && /policy violation|Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  return ctx;
}

// A page of the share, signed in by the join key.
async function open(size, path = '/s/work', before) {
  const ctx = await context(size);
  if (before) await ctx.addInitScript(before.fn, before.arg);
  const tab = (current = await ctx.newPage());
  tab.errors = [];
  tab.on('pageerror', (e) => tab.errors.push(String(e)));
  await tab.goto(`http://127.0.0.1:${share.port}${path}${path.includes('?') ? '&' : '?'}k=${token}`);
  await tab.waitForSelector('.xterm', { timeout: 45000 });
  return { ctx, tab };
}

async function noErrors(tab, what) {
  await check(`${what}: no script errors`, tab.errors.length === 0, tab.errors.join('\n'));
}

// A stand-in Claude that takes a word a line (tests/fakes/claude) in a new
// window of `session`: its pane id and window index.
function standIn(name, session = 'work') {
  const r = share.tmux('new-window', '-d', '-P', '-F', '#{pane_id} #{window_index}', '-n', name, '-t', `=${session}:`, share.claudeCommand({ script: true }));
  const [pane, window] = r.out.split(' ');
  if (!pane?.startsWith('%')) throw new Error(`no window for the stand-in: ${r.out}`);
  return { pane, window: Number(window) };
}

async function watched(n) {
  return until(async () => {
    const a = (await share.api('GET', '/api/agents')).json;
    return (a?.panes ?? []).filter((p) => p.agent === 'claude').length >= n ? a.panes : null;
  });
}

// The window in front of this page's own view of `session`.
function viewWindow(session, client) {
  const r = share.tmux('display-message', '-p', '-t', `=${session}__${client}:`, '#{window_index}');
  return r.ok && /^\d+$/.test(r.out) ? Number(r.out) : null;
}

// ---- rows: the row pitch is round(font size × line height) ----

async function rowsPart() {
  await launch();
  for (const size of [DESKTOP, PHONE]) {
    for (const lineHeight of [1.45, 2]) {
      const { ctx, tab } = await open(size, '/s/work', { fn: (lh) => localStorage.setItem('quorvel.settings', JSON.stringify({ lineHeight: lh })), arg: lineHeight });
      let last = null;
      const got = await until(async () => {
        last = await tab.evaluate(() => {
          const rows = [...document.querySelectorAll('.xterm-rows > div')];
          if (document.fonts.status !== 'loaded' || rows.length < 3) return null;
          const a = rows[0].getBoundingClientRect();
          const b = rows[1].getBoundingClientRect();
          return { pitch: b.top - a.top, fontSize: parseFloat(getComputedStyle(document.querySelector('.xterm-rows')).fontSize), rows: rows.length };
        });
        return last && Math.abs(last.pitch - Math.round(last.fontSize * lineHeight)) < 0.6 ? last : null;
      }, 5000);
      const want = last ? Math.round(last.fontSize * lineHeight) : NaN;
      await check(`${size.name}, line height ${lineHeight}: rows are round(${last?.fontSize} × ${lineHeight}) = ${want} px apart`, !!got, JSON.stringify(last));
      if (!size.phone) await check(`${size.name}: at the default 13 px that is ${lineHeight === 2 ? 26 : 19} px`, last?.fontSize === 13 && Math.abs(last.pitch - (lineHeight === 2 ? 26 : 19)) < 0.6, JSON.stringify(last));
      await noErrors(tab, `${size.name}, line height ${lineHeight}`);
      await ctx.close();
    }
  }
}

// ---- desk: the head, the tab strip, worker cards and roles ----

async function deskPart() {
  share.announce();
  const lead = standIn('lead');
  const tests = standIn('tests');
  const docs = standIn('docs');
  // a dozen windows in all, for the tab strip
  for (let i = 4; i < 12; i++) share.tmux('new-window', '-d', '-n', `more-${i}`, '-t', '=work:');
  await check('the stand-ins are watched', !!(await watched(3)));
  for (const child of [tests, docs]) {
    // (told nothing: typing the news into both stand-ins takes seconds the page's views never show)
    const r = await share.api('POST', '/api/orch/adopt', { parent: lead.pane, child: child.pane, tell: false });
    await check(`the share adopts ${child.pane} under ${lead.pane}`, r.status === 200, r.text);
  }
  const v = (await share.api('GET', '/api/version')).json;

  await launch();
  const { ctx, tab } = await open(DESKTOP, `/s/work?w=${lead.window}`);
  await check('the lead\'s window is in front', !!(await until(() => tab.isVisible(`.tab-strip .tab.active[data-window="${lead.window}"]`))), await text(tab, '.tab-strip'));

  // The head: the agents chip and the changes button at the front, then the
  // view switch, Compose, Keys, the link and the keys guide; no tool bar. (Each
  // is read by its word or label: the glyphs are drawn icons, and a crowded
  // head shows them without their words.)
  const mac = await tab.evaluate(() => /Mac|iPhone|iPad/.test(navigator.platform));
  const want = [
    ['Agents', "this window's agents and who they handed work to"],
    ...(v?.git >= 1 ? [['Changes', mac ? "what changed in this pane's checkout (⇧⌘C)" : "what changed in this pane's checkout (Ctrl+Alt+Shift+C)"]] : []),
    ...(v?.chat >= 1 && v?.chatAgents?.length ? [['Terminal', ''], ['Chat', "this window's agent as chat"]] : []),
    ['Compose', mac ? 'write a prompt for the pane (⇧⌘E); ⌘↩ sends it' : 'write a prompt for the pane (Ctrl+Shift+K); Ctrl↩ sends it'],
    ['Keys', "the app's keys under the terminal"],
    ["copy this session's link", "copy this session's link"],
    ['?', 'what the keys do'],
  ];
  const head = async () =>
    tab.evaluate(() =>
      [...document.querySelectorAll('header.top button')]
        .filter((b) => b.getBoundingClientRect().width > 0 && !b.closest('.tab-strip'))
        .map((b) => [b.getAttribute('aria-label') ?? b.textContent.trim(), b.title]),
    );
  const same = (got) => got.length === want.length && got.every(([label, title], i) => label.startsWith(want[i][0]) && title === want[i][1]);
  const shown = await until(async () => same(await head()));
  await check("the head's tools are the chip, Changes, Terminal|Chat, Compose, Keys, the link and ?, in that order", !!shown, `${JSON.stringify(await head())} vs ${JSON.stringify(want)}`);
  await check('the desk shows no tool bar', await tab.isHidden('nav.toolbar'));
  // (a head without the button fails here and goes on to the strip)
  const keys = await tab.isVisible('.keys-button');
  if (keys) await tab.click('.keys-button');
  await check('"Keys" shows the key bar under the terminal', keys && !!(await until(() => tab.isVisible('.keybar'))));
  if (keys) await tab.click('.keys-button');
  await check('and hides it again', keys && !!(await until(() => tab.isHidden('.keybar'))));

  // The tab strip keeps every tab that fits: the next tab left out would not.
  const names = Object.fromEntries(share.tmux('list-windows', '-t', '=work', '-F', '#{window_index} #{window_name}').out.split('\n').map((l) => [Number(l.split(' ')[0]), l.slice(l.indexOf(' ') + 1)]));
  const fitted = async (ms) =>
    until(async () => {
      const s = await tab.evaluate((names) => {
        const strip = document.querySelector('.tab-strip');
        const more = strip.querySelector('.tab-more');
        const tabs = [...strip.querySelectorAll('.tab')];
        if (!more || !tabs.length) return null;
        const shown = tabs.map((t) => Number(t.dataset.window));
        const gap = parseFloat(getComputedStyle(strip).columnGap) || 0;
        const box = strip.getBoundingClientRect();
        const last = strip.lastElementChild.getBoundingClientRect();
        // the first window left out, drawn as its tab would be
        const all = [...Array(shown.length + Number(more.textContent.match(/^(\d+) more/)?.[1] ?? 0)).keys()];
        const next = all.find((i) => !shown.includes(i));
        const probe = tabs[0].cloneNode(true);
        probe.classList.remove('active');
        probe.querySelector('.tab-index').textContent = String(next);
        probe.querySelector('.tab-name').textContent = names[next] || `window ${next}`;
        probe.style.position = 'absolute';
        probe.style.visibility = 'hidden';
        strip.append(probe);
        const width = probe.getBoundingClientRect().width;
        probe.remove();
        return { shown, more: more.textContent, free: box.right - last.right, next, nextWidth: width + gap, overflow: last.right - box.right };
      }, names);
      return s && s.overflow <= 1 && s.free < s.nextWidth ? s : null;
    }, ms);
  await check('at 1280 px the tab strip shows every tab that fits, the rest under "more"', !!(await fitted()), await text(tab, '.tab-strip'));
  // Its room changes with nothing else: the strip fits again, at once.
  const count = async () => Number((await text(tab, '.tab-strip .tab-more')).match(/^(\d+) more/)?.[1] ?? 0);
  const before = await count();
  await tab.setViewportSize({ width: 900, height: 800 });
  await check('a narrower page folds more tabs into "more"', !!(await until(async () => (await count()) > before, 1000)), await text(tab, '.tab-strip'));
  await tab.setViewportSize(DESKTOP.viewport);
  await check('and back at 1280 px every tab that fits is shown again', !!(await fitted(1000)), await text(tab, '.tab-strip'));

  // A coordinator's card: "Workers" with its tally.
  const tally = async () => ((await tab.innerText(`.side-card[data-pane="${lead.pane}"] .side-group[data-group="workers"] > summary`, { timeout: 2000 }).catch(() => '')) ?? '').replace(/\s+/g, ' ').trim();
  await check('the lead\'s window is a card with "Workers" and the number of its workers', !!(await until(async () => (await tally()) === 'Workers2')), await tally());
  share.tmux('send-keys', '-t', tests.pane, 'prompt', 'Enter');
  // The prompt goes through the stand-in's hook, the share and the stream:
  // a loaded machine (the sanitizer's) takes its time.
  await check('a working worker is counted as working', !!(await until(async () => (await tally()) === 'Workers1 working', 30000)), await tally());
  const order = await tab.$$eval(`.side-card[data-pane="${lead.pane}"] .side-group[data-group="workers"] .side-window`, (rs) => rs.map((r) => r.dataset.pane));
  await check('the workers stand in the card in window order', JSON.stringify(order) === JSON.stringify([tests.pane, docs.pane]), JSON.stringify(order));
  const where = await text(tab, `.side-window[data-pane="${tests.pane}"] + .worker-where`);
  await check('a worker says where it runs', where === `claude · window ${tests.window}`, where);

  // "No role" opens the role field; Enter gives the role at the share.
  const about = async (pane) => (await share.api('GET', '/api/graph?session=work')).json?.nodes?.find((n) => n.id === pane)?.about;
  const noRole = `.side-window[data-pane="${docs.pane}"] .role-line`;
  await check('an adopted worker without a role says "No role"', (await text(tab, noRole)) === 'No role', await text(tab, noRole));
  await tab.click(noRole);
  const field = await until(() => tab.isVisible('.desk-side .role-field'), 3000);
  await check('a click on "No role" opens the role field', !!field);
  await check('its placeholder names the worker', ((await tab.getAttribute('.desk-side .role-field', 'placeholder').catch(() => '')) ?? '').endsWith(' — Enter to save, Esc to skip'));
  if (field) {
    await tab.fill('.desk-side .role-field', '  checks   the docs ');
    await tab.press('.desk-side .role-field', 'Enter');
  }
  const docsRole = await until(async () => (await about(docs.pane)) === 'checks the docs');
  await check('Enter gives the role, its white space folded', !!docsRole, JSON.stringify(await about(docs.pane)));
  await check('and the sidebar shows it', !!(await until(async () => (await text(tab, noRole)) === 'checks the docs')), await text(tab, noRole));

  // "Set role…" from the window's menu opens the field too.
  await tab.click(`.side-window[data-pane="${tests.pane}"]`, { button: 'right' });
  await tab.click('.side-menu button:text-is("Set role…")');
  const field2 = await until(() => tab.isVisible('.desk-side .role-field'), 3000);
  await check('"Set role…" opens the role field under the window', !!field2);
  if (field2) {
    await tab.fill('.desk-side .role-field', 'runs the tests');
    await tab.press('.desk-side .role-field', 'Enter');
  }
  await check('and saves the role', !!(await until(async () => (await about(tests.pane)) === 'runs the tests')), JSON.stringify(await about(tests.pane)));
  await boxes(tab, 'the desk at 1280x800', ['.tab-strip', '.desk-side']);
  await tab.screenshot({ path: join(tmp, 'desk-1280.png') });
  await noErrors(tab, 'desk');
  await ctx.close();
}

function boxes(tab, what, selectors) {
  return checkBoxes(check, tab, what, selectors);
}

// ---- graph: all sessions, a subagent's conversation, the phone's card ----

async function graphPart() {
  share.announce();
  const lead = standIn('lead');
  share.tmux('new-session', '-d', '-s', 'other');
  const far = standIn('far', 'other');
  await check('the stand-ins are watched', !!(await watched(2)));
  share.tmux('send-keys', '-t', lead.pane, 'subagent', 'Enter');
  const sub = await until(async () => (await share.api('GET', '/api/graph?session=work')).json?.nodes?.find((n) => n.kind === 'subagent'));
  await check('the lead has a subagent at the share', !!sub);

  await launch();
  const { ctx, tab } = await open(DESKTOP);
  await tab.click('.desk-side .side-link:text-is("Agents")');
  await tab.waitForSelector('.graph-view .graph-node', { timeout: 15000 });
  const node = (id) => `.graph-node[data-node="${id}"]`;
  const kindLine = async (id) => tab.evaluate((sel) => [...document.querySelectorAll(`${sel} .node-detail, ${sel} .node-meta`)].map((e) => e.textContent).join(' | '), node(id));
  const farLine = await until(async () => ((await kindLine(far.pane)).includes(`other · claude · window ${far.window}`) ? true : null));
  await check("all sessions: another session's agent is named with its session", !!farLine, await kindLine(far.pane));
  await check("and this session's agent with this one", (await kindLine(lead.pane)).includes(`work · claude · window ${lead.window}`), await kindLine(lead.pane));

  // A subagent's conversation in the side panel.
  await tab.click(node(sub?.id));
  const panel = await until(() => tab.isVisible('.graph-side .chat-view.embedded'), 5000);
  await check("a subagent's side panel shows its conversation", !!panel, await text(tab, '.graph-side'));
  const meta = await text(tab, '.graph-side .chat-head .meta');
  await check('read only, in its parent', meta === `in ${sub?.label || lead.pane} · read only` || meta.endsWith('· read only'), meta);

  // Another session's agent opens in its own session, in its window.
  await Promise.all([tab.waitForURL((u) => u.pathname === '/s/other', { timeout: 20000 }).catch(() => null), tab.click(node(far.pane))]);
  await check("a click on another session's agent opens that session", new URL(tab.url()).pathname === '/s/other', tab.url());
  await tab.waitForSelector('.xterm', { timeout: 45000 });
  const client = await tab.evaluate(() => localStorage.getItem('quorvel.client'));
  const inFront = await until(async () => (viewWindow('other', client) === far.window && (await tab.isVisible(`.tab-strip .tab.active[data-window="${far.window}"]`)) ? true : null));
  await check('in the window of that agent', !!inFront, `view on window ${viewWindow('other', client)}`);
  await noErrors(tab, 'graph at 1280x800');
  await ctx.close();

  // A phone: the opened card stands clear of the floating buttons.
  const phone = await open(PHONE, `/s/work?w=${lead.window}`);
  await phone.tab.waitForSelector('.agent-card:not(.hidden)', { timeout: 30000 });
  if (await phone.tab.evaluate(() => document.querySelector('.agent-card').classList.contains('folded'))) await phone.tab.tap('.agent-card .card-fold');
  await phone.tab.waitForSelector('.agent-card .card-row', { timeout: 10000 });
  const overlap = await phone.tab.evaluate(() => {
    const c = document.querySelector('.agent-card').getBoundingClientRect();
    return [...document.querySelectorAll('.floating button, .keybar-show')]
      .filter((b) => b.getBoundingClientRect().width > 0 && getComputedStyle(b).visibility !== 'hidden')
      .filter((b) => {
        const r = b.getBoundingClientRect();
        return r.left < c.right && r.right > c.left && r.top < c.bottom && r.bottom > c.top;
      })
      .map((b) => `${b.title || b.textContent} at ${JSON.stringify(b.getBoundingClientRect())} over the card at ${JSON.stringify(c)}`);
  });
  await check('390x844: the opened agent card is clear of the floating buttons', overlap.length === 0, overlap.join('; '));
  await boxes(phone.tab, 'the card at 390x844', ['.agent-card', '.keybar']);
  await phone.tab.screenshot({ path: join(tmp, 'card-390.png') });
  await noErrors(phone.tab, 'card at 390x844');
  await phone.ctx.close();
}

// ---- chat: the send button in reach, "not recording" in sight ----

async function chatPart() {
  share.announce();
  const work = join(tmp, 'work');
  mkdirSync(work, { recursive: true });
  const config = join(process.env.HOME, '.claude');
  const conversation = '7a1d3c2e-3333-4b3c-8d4e-0123456789ab';
  const pane = share.claude({ work, config, conversation });
  // (its window from tmux: a pane the share first hears of from a hook is
  // listed a moment before its place is known)
  const win = Number(share.tmux('display-message', '-p', '-t', pane, '#{window_index}').out);
  const ready = await until(async () => (await share.api('GET', '/api/agents')).json?.panes?.find((p) => p.id === pane && p.state === 'idle' && p.window === win));
  await check('the stand-in Claude is watched and idle', !!ready, share.log());
  const transcript = join(config, 'projects', work.replace(/[^A-Za-z0-9]/g, '-'), `${conversation}.jsonl`);

  await launch();
  // (the phone first: the desktop's turn at the end stops the transcript)
  for (const size of [PHONE, DESKTOP]) {
    const { ctx, tab } = await open(size, `/s/work?w=${win}`);
    const chatButton = size.phone ? '.chat-float' : '.chat-button';
    await tab.waitForSelector(`${chatButton}:not(.hidden)`, { timeout: 30000 });
    // the chat takes the window in front: the stand-in's, once the page is there
    const client = await tab.evaluate(() => localStorage.getItem('quorvel.client'));
    const there = await until(async () => viewWindow('work', client) === win && (size.phone || (await tab.isVisible(`.tab-strip .tab.active[data-window="${win}"]`))));
    await check(`${size.name}: the page goes to the stand-in's window`, !!there, `view on ${viewWindow('work', client)}, tabs ${await text(tab, '.tab-strip')}`);
    // (a phone with its keys put away has the floating keys button instead)
    if (size.phone) {
      await tab.click('.keybar button[title="hide the keys"]');
      await tab.waitForSelector('.keybar-show:not(.hidden)', { timeout: 5000 });
    }
    await tab.click(chatButton);
    await tab.waitForSelector('.chat-view:not(.hidden) .chat-box', { timeout: 20000 });
    if (size.phone) {
      const keysButton = () => tab.evaluate(() => getComputedStyle(document.querySelector('.keybar-show')).display);
      await check('390x844: the keys button goes while the chat covers the terminal', (await keysButton()) === 'none', await keysButton());
    }
    await tab.fill('.chat-box', `[qv] hello from ${size.name}`);
    const reach = await tab.evaluate(() => {
      const b = document.querySelector('.chat-send').getBoundingClientRect();
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return hit?.closest('.chat-send') ? 'ok' : `${hit?.className || hit?.tagName} covers it`;
    });
    await check(`${size.name}: the chat's send button is the one a click reaches`, reach === 'ok', reach);
    // the share's answers to the send, for a failure's detail
    const answers = [];
    tab.on('response', (r) => {
      if (new URL(r.url()).pathname === '/api/chat/send') void r.text().then((t) => answers.push(`${r.status()} ${t}`), () => answers.push(`${r.status()}`));
    });
    // (a covered button fails above; Enter sends, so that the rest is seen)
    if (reach === 'ok') await tab.click('.chat-send');
    else await tab.press('.chat-box', 'Enter');
    const echoed = await until(async () => (await text(tab, '.chat-list')).includes(`echo: [qv] hello from ${size.name}`), 20000);
    await check(`${size.name}: the message reaches the agent and its answer comes back`, !!echoed,
      async () => `${await text(tab, '.chat-view')}; sends answered ${JSON.stringify(answers)}; agents ${(await share.api('GET', '/api/agents')).text.slice(0, 800)}`);
    await boxes(tab, `the chat at ${size.name}`, ['.chat-send', '.chat-box']);
    await noErrors(tab, `chat at ${size.name}`);
    if (size.phone) await ctx.close();
    else {
      current = tab;
      // The agent takes a prompt and writes nothing of it: some seconds after
      // the turn, the note says so, in sight, while the chat stays open.
      const written = () => {
        try {
          return statSync(transcript).mtimeMs;
        } catch {
          return 0;
        }
      };
      await check('the stand-in keeps its transcript where Claude does', written() > 0, transcript);
      await until(() => Date.now() - written() > 2500);
      share.tmux('send-keys', '-t', pane, '-l', 'norecord');
      share.tmux('send-keys', '-t', pane, 'Enter');
      const note = await until(async () => ((await text(tab, '.chat-view .chat-recording')).startsWith('Not recording since ') ? true : null), 20000);
      await check('"Not recording" comes while the chat is open', !!note, await text(tab, '.chat-view'));
      const inSight = await tab.evaluate(() => {
        const n = document.querySelector('.chat-recording');
        if (!n) return 'missing';
        const r = n.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 40), r.top + r.height / 2);
        return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && hit === n ? 'ok' : `at ${JSON.stringify(r)}, ${hit?.className} in front`;
      });
      await check('and stands in sight under the state line, whatever the list scrolls', inSight === 'ok', inSight);
      await check('it reads as the note of a conversation not written down', /^Not recording since \d\d:\d\d — this agent stopped writing its conversation, so nothing after that can be shown\.( \(.*\))?$/.test(await text(tab, '.chat-recording')), await text(tab, '.chat-recording'));
      await tab.screenshot({ path: join(tmp, 'chat-1280.png') });
      await ctx.close();
    }
  }
}

// ---- goto: "/s/work?w=1" through the login ----

async function gotoPart() {
  share.tmux('new-window', '-d', '-n', 'one', '-t', '=work:1');
  share.tmux('new-window', '-d', '-n', 'two', '-t', '=work:2');
  await launch();
  // a fresh browser each time: no cookie, no client id, no view of its own yet
  for (const [size, w] of [[DESKTOP, 1], [DESKTOP, 2], [PHONE, 1]]) {
    const ctx = await context(size);
    const tab = (current = await ctx.newPage());
    tab.errors = [];
    tab.on('pageerror', (e) => tab.errors.push(String(e)));
    await tab.goto(`http://127.0.0.1:${share.port}/s/work?w=${w}`);
    // (an engine's own font for controls is a serif in the desktop's web view)
    const fonts = await tab.evaluate(() => ['body', 'input[name="token"]', 'button'].map((s) => getComputedStyle(document.querySelector(s)).fontFamily));
    await check(`${size.name}: the login's field and button take the page's font`, fonts.every((f) => f === fonts[0]), JSON.stringify(fonts));
    await tab.fill('input[name="token"]', token);
    await Promise.all([tab.waitForNavigation(), tab.click('form[action="/login"] [type="submit"]')]);
    await tab.waitForSelector('.xterm', { timeout: 45000 });
    const client = await tab.evaluate(() => localStorage.getItem('quorvel.client'));
    const front = await until(() => viewWindow('work', client) === w && new URL(tab.url()).search === '');
    await check(`${size.name}: "/s/work?w=${w}" through the login shows window ${w}`, !!front, `view on window ${viewWindow('work', client)}, address ${tab.url()}`);
    if (!size.phone) await check(`${size.name}: its tab is the active one`, !!(await until(() => tab.isVisible(`.tab-strip .tab.active[data-window="${w}"]`))), await text(tab, '.tab-strip'));
    await noErrors(tab, `goto at ${size.name}`);
    await ctx.close();
  }
}

try {
  await share.start();
  await { rows: rowsPart, desk: deskPart, graph: graphPart, chat: chatPart, goto: gotoPart }[part]();
  await check('no content security policy violations', violations.length === 0, violations.join('\n'));
} catch (e) {
  await check(`${part} runs`, false, String(e?.stack ?? e));
} finally {
  await browser?.close().catch(() => {});
  await share.stop();
}
finish(failures, tmp, share);
