// The terminal page's first visit on a real share, in Debian's chromium: the
// prompt comes after at most 6 requests, none of them an API read, a style
// sheet nor the page's icon, the terminal takes the keyboard and the page's
// root lengths are set only once its first screen is drawn, each of the
// share's routes is asked at most once as the page opens, the views and the GPU renderer are not fetched until
// asked for, and a page that asks for the WebGL renderer fetches it and still
// draws.
//
//   node tests/web/first_visit_e2e.mjs --bin <build/bin> [--dist <built web front>]

import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Share } from './share_process.mjs';
import { checker, finish, sleep, until } from './checks.mjs';
import { askedTwice, DESKTOP, launch, onWire, PHONE, visit } from './first_visit.mjs';

const root = new URL('../../', import.meta.url).pathname;
const argv = process.argv.slice(2);
const bin = argv[argv.indexOf('--bin') + 1];
if (argv.indexOf('--bin') < 0 || !bin) {
  console.error('usage: first_visit_e2e.mjs --bin <build/bin>');
  process.exit(2);
}

const tmp = mkdtempSync(join(tmpdir(), 'qv-web-first-visit-'));
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME);
const token = 'fv' + Math.random().toString(16).slice(2).padEnd(14, '0');
const dist = argv.includes('--dist') ? argv[argv.indexOf('--dist') + 1] : join(root, 'web/dist');
const share = new Share({ bin, dist, dir: tmp, token });
const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].map((d) => (d.textContent ?? '').replace(/\u00a0/g, ' ')));
const prompt = async (page) => (await rows(page)).some((r) => /[$#] ?$/.test(r.trimEnd()));
// how long the page waits for its first screen (START_WAIT_MS in terminal/main.ts)
const PAGE_WAITS_MS = 1500;
// the chunks a view or the GPU renderer brings, by the names the build gives them
const chunk = (requests, name) => requests.filter((r) => r.type === 'script' && new RegExp(`/assets/${name}-[^/]+\\.js$`).test(r.path));

// The terminal's box as drawn (a screenshot, read back through a 2D
// canvas on a blank page, free of the share's content policy): how many of
// its pixels differ from its corner's colour.
let scratch = null;
async function inked(page) {
  const shot = (await page.locator('.xterm-screen').screenshot()).toString('base64');
  scratch ??= await browser.newPage();
  return scratch.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - d[0]) + Math.abs(d[i + 1] - d[1]) + Math.abs(d[i + 2] - d[2]) > 60) n++;
    return n;
  }, shot);
}

let browser;
let code = 1;
try {
  await share.start();
  browser = await launch();
  const url = `http://127.0.0.1:${share.port}/s/work?k=${token}`;

  for (const size of [DESKTOP, PHONE]) {
    const name = `${size.width}x${size.height}`;
    const v = await visit(browser, url, { size, ready: prompt });
    current = v.page;
    await check(`${name}: the terminal came up`, await prompt(v.page), async () => JSON.stringify(await rows(v.page)));
    await check(`${name}: the first paint was seen`, v.paint > 0);
    await check(`${name}: the prompt's drawing was seen`, v.prompt > 0);
    // the interface takes the terminal's theme as it opens: the page's own
    // background is the one the terminal's box is drawn on
    const backs = await v.page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector('.term')).backgroundColor]);
    await check(`${name}: the page is in the terminal's colours`, backs[0] === backs[1], backs.join(' against '));
    // the terminal's rows are fitted inside its box, inside the padding
    // around them (the box's and the terminal's own), and none is drawn past
    // it into the key bar
    const fit = await v.page.evaluate(() => {
      const screen = document.querySelector('.xterm-screen').getBoundingClientRect();
      const term = document.querySelector('.term');
      const box = term.getBoundingClientRect();
      const pad = (side) => [term, term.querySelector('.xterm')].reduce((sum, e) => sum + parseFloat(getComputedStyle(e)[side]), 0);
      const bar = document.querySelector('.keybar');
      const barTop = bar && bar.getClientRects().length ? bar.getBoundingClientRect().top : Infinity;
      const bottom = Math.min(box.bottom - pad('paddingBottom'), barTop);
      const right = box.right - pad('paddingRight');
      return { over: Math.max(screen.bottom - bottom, screen.right - right), screen: [screen.bottom, screen.right], room: [bottom, right] };
    });
    await check(`${name}: the terminal's screen stays inside its box`, fit.over <= 0.5, JSON.stringify(fit));
    // the size the share hears first, worked out before the terminal is
    // built, is the one its fit came to: no other size follows it
    const grid = await v.page.evaluate(() => document.querySelectorAll('.xterm-rows > div').length);
    const told = v.socket?.told;
    const others = (v.socket?.resized ?? []).filter((r) => r.columns !== told?.columns || r.rows !== told?.rows);
    await check(`${name}: the share is told the fitted size first, and no other after`, told?.rows === grid && told?.columns > 0 && others.length === 0, JSON.stringify({ told, grid, resized: v.socket?.resized }));
    // what the first screen does not show waits until it is drawn: the
    // terminal takes the keyboard then (a layout of the page), and the lengths
    // the views over the terminal stand by are set on the root then (each a
    // change of the whole page's style); both come after the socket's first
    // output, and typing reaches the shell. The page waits for its first
    // screen 1.5 s at most: on a loaded machine what came after that wait is
    // no fault.
    const first = v.socket?.first ?? 0;
    const late = !first || first - v.start > PAGE_WAITS_MS;
    const times = JSON.stringify({ first: Math.round(first - v.start), focus: Math.round(v.focusAt - v.start), lengths: Math.round(v.lengthsAt - v.start), prompt: Math.round(v.prompt - v.start) });
    await check(`${name}: the terminal takes the keyboard once its first screen is drawn, not before`,
      (await until(() => v.page.evaluate(() => !!document.activeElement?.closest('.xterm')))) && (late || (first > 0 && v.focusAt > first)), times);
    const lengths = size.touch ? ['--head-h', '--keybar-h'] : ['--head-h'];
    await check(`${name}: the page's lengths on its root are set once its first screen is drawn, not before`,
      (await until(() => v.page.evaluate((ks) => ks.every((k) => document.documentElement.style.getPropertyValue(k)), lengths))) && (late || (first > 0 && v.lengthsAt > first)), times);
    await v.page.keyboard.type('echo typed-$((6*7))\n');
    await check(`${name}: what is typed then reaches the shell`, !!(await until(async () => (await rows(v.page)).some((r) => r.includes('typed-42')))), async () => JSON.stringify(await rows(v.page)));
    // the page's parts read the share once the prompt is up, each route once
    // while it opens
    const twice = askedTwice(v.requests, v.prompt + 1500);
    await check(`${name}: no route asked twice as the page opens`, twice.length === 0, twice.join(', '));
    // The page waits for its first screen 1.5 s at most before its parts read
    // the share: on a loaded machine the prompt may come later, and what was
    // asked after that wait is no fault.
    const waited = v.prompt - v.start > PAGE_WAITS_MS;
    const early = onWire(v.requests).filter((r) => r.startedAt <= (waited ? v.start + PAGE_WAITS_MS : v.prompt));
    if (waited) console.log(`     (the prompt came ${Math.round(v.prompt - v.start)} ms after the page began: the checks below look at its first ${PAGE_WAITS_MS} ms)`);
    const api = early.filter((r) => r.path.startsWith('/api/')).map((r) => r.path);
    await check(`${name}: no API read stands before the prompt`, api.length === 0, api.join(' '));
    const asked = v.requests.filter((r) => r.path.startsWith('/api/')).map((r) => r.path);
    await check(`${name}: and the page read the share after it`, asked.includes('/api/version'), asked.join(' '));
    // the login, the page, its script and shared code, the socket's token
    // (which confirms the login's pin), the desk or the key bar
    await check(`${name}: at most 6 requests before the prompt`, early.length <= 6, early.map((r) => r.path).join(' '));
    // the page's icon, which a browser fetches and decodes on the page's own
    // thread, is named once the first screen is drawn, and then fetched
    const icons = (list) => list.filter((r) => r.path === '/icon.svg');
    await check(`${name}: the page's icon is not fetched before the prompt`, icons(early).length === 0, early.map((r) => r.path).join(' '));
    const named = await until(() => v.page.evaluate(() => document.head.querySelector('link[rel="icon"]')?.getAttribute('href') === '/icon.svg'));
    await check(`${name}: the page names its icon once the prompt is up`, !!named);
    // (its request may come a moment after the link)
    await until(() => icons(v.requests).length > 0);
    await check(`${name}: and the browser fetched it then`, icons(v.requests).length === 1, v.requests.map((r) => r.path).join(' '));
    // the page's own rules come inside its code
    const sheets = early.filter((r) => r.type === 'stylesheet').map((r) => r.path);
    await check(`${name}: no style sheet is fetched before the prompt`, sheets.length === 0, sheets.join(' '));
    await check(`${name}: the socket's token is the one read before it`, early.filter((r) => r.path === '/token').length === 1, early.map((r) => r.path).join(' '));
    // nor, on a share with no agents, hooks to offer or guard on, the agents'
    // code, the hooks bar's or the guard chip's; nor, with no sheet opened, no
    // window set up again and a terminal to connect, the sheet's, the
    // restored banner's or the no-terminals card's
    for (const c of ['addon-webgl', 'chat_view', 'docs_view', 'graph_view', 'compose_card', 'settings_sheet', 'render', 'agents', 'machine_bars', 'desk_agents', 'sheet', 'restored_banner', 'no_pty_card'])
      await check(`${name}: ${c} is not fetched by a first visit`, chunk(v.requests, c).length === 0, chunk(v.requests, c).map((r) => r.path).join(' '));
    // the key bar: shown on a touch screen as the page opens; a desktop
    // fetches its code (and a finger's gestures with it) with the first press
    // of Keys; the desk's status bar reads the memory in words, without the
    // spark line's drawing
    if (size === DESKTOP) {
      for (const c of ['keybar', 'addon-web-links', 'machine_draw'])
        await check(`${name}: ${c} is not fetched by a first visit`, chunk(v.requests, c).length === 0, chunk(v.requests, c).map((r) => r.path).join(' '));
      await v.page.click('.keys-button');
      const bar = await until(() => v.page.isVisible('.keybar .key'));
      await check(`${name}: Keys brings the key bar`, !!bar);
      await v.page.click('.keys-button');
      await check(`${name}: and Keys hides it again`, !!(await until(() => v.page.isHidden('.keybar'))));
      const box = await v.page.locator('.xterm-screen').boundingBox();
      await v.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const links = await until(() => v.page.evaluate(() => performance.getEntriesByType('resource').some((e) => /\/assets\/addon-web-links-[^/]+\.js$/.test(new URL(e.name).pathname))));
      await check(`${name}: the pointer over the terminal brings the web links add-on`, !!links);
    } else {
      await check(`${name}: the key bar shows as the page opens`, !!(await until(() => v.page.isVisible('.keybar .key'))));
      // its modifiers worded for the viewport's width (glyphs under 420 px),
      // not for the terminal that overflowed it before its first fit
      const mods = await v.page.$$eval('.keybar .key.mod', (b) => b.map((x) => x.textContent));
      await check(`${name}: the key bar's modifiers are worded for a ${size.width} px viewport`, JSON.stringify(mods) === JSON.stringify(size.width < 420 ? ['⌃', '⌥'] : ['ctrl', 'alt']), JSON.stringify(mods));
      await check(`${name}: the desk's code is not fetched by a phone`, chunk(v.requests, 'desk').length === 0, chunk(v.requests, 'desk').map((r) => r.path).join(' '));
      await check(`${name}: nor the web links add-on`, chunk(v.requests, 'addon-web-links').length === 0, chunk(v.requests, 'addon-web-links').map((r) => r.path).join(' '));
      await v.page.tap('.xterm-screen');
      const links = await until(() => v.page.evaluate(() => performance.getEntriesByType('resource').some((e) => /\/assets\/addon-web-links-[^/]+\.js$/.test(new URL(e.name).pathname))));
      await check(`${name}: a touch on the terminal brings it`, !!links);
    }
    if (size === DESKTOP) await check(`${name}: the desk lays the page out`, await v.page.isVisible('.desk-side'));
    // a view opened later brings its code then, and the worker keeps it
    if (size === PHONE) {
      const controlled = await until(() => v.page.evaluate(() => !!navigator.serviceWorker.controller));
      await check(`${name}: the service worker took the page`, !!controlled);
      await v.page.tap('.docs-float');
      const opened = await until(() => v.page.isVisible('.docs-view:not(.hidden)'));
      await check(`${name}: the documents view opens`, !!opened);
      const code = await v.page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname).find((p) => /^\/assets\/docs_view-[^/]+\.js$/.test(p)));
      await check(`${name}: and its code came when it opened`, !!code);
      const kept = code && (await until(() => v.page.evaluate((p) => caches.match(p).then((hit) => !!hit), code)));
      await check(`${name}: the service worker keeps that code once fetched`, !!kept, code);
    }
    await v.ctx.close();
  }

  // The WebGL renderer, asked for by the address.
  const gl = await visit(browser, url.replace('?', '?renderer=webgl&'), { size: DESKTOP, ready: async (p) => (await p.$('.xterm-screen canvas')) !== null });
  current = gl.page;
  await check('webgl: the page fetched the WebGL renderer', chunk(gl.requests, 'addon-webgl').length === 1, gl.requests.filter((r) => r.type === 'script').map((r) => r.path).join(' '));
  await check('webgl: its canvas stands in the terminal', (await gl.page.$('.xterm-screen canvas')) !== null);
  const blank = await inked(gl.page);
  await gl.page.click('.xterm-screen');
  await gl.page.keyboard.type('echo ' + 'drawn-by-the-gpu-'.repeat(3) + '\n');
  const drawn = await until(async () => ((await inked(gl.page)) > blank + 200 ? true : null));
  await check('webgl: what the shell writes is drawn', !!drawn, async () => `${blank} pixels before, ${await inked(gl.page)} after`);
  await gl.ctx.close();

  // A sheet opened before the terminal's first screen is drawn keeps the
  // keyboard from it when it is: the share's first output is held back until
  // the keys guide is open, and what is typed while it stays open does not
  // reach the shell.
  const held = await browser.newContext({ viewport: { width: DESKTOP.width, height: DESKTOP.height } });
  let release = null;
  const released = new Promise((r) => (release = r));
  await held.routeWebSocket(/\/ws(\?|$)/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => server.send(m));
    server.onMessage((m) => void released.then(() => ws.send(m)));
  });
  const early = (current = await held.newPage());
  await early.goto(url);
  await early.click('.guide-button');
  await check('early sheet: the keys guide opens before the first screen', !!(await until(() => early.isVisible('.sheet-backdrop:not(.hidden) .sheet'))));
  const inTerminal = () => early.evaluate(() => !!document.activeElement?.closest('.xterm'));
  const focused = () => early.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? 'nothing');
  await check('early sheet: the terminal has not the keyboard', !(await inTerminal()), focused);
  release();
  await check('early sheet: the terminal came up behind it', !!(await until(() => prompt(early))), async () => JSON.stringify(await rows(early)));
  // the page's own wait for its first screen is over too
  await sleep(PAGE_WAITS_MS + 500);
  await check('early sheet: nor takes it once its first screen is drawn', !(await inTerminal()), focused);
  await early.keyboard.type('echo kept-$((6*7))\n');
  await sleep(500);
  await check('early sheet: what is typed does not reach the shell', !(await rows(early)).some((r) => r.includes('kept-')), async () => JSON.stringify(await rows(early)));
  await held.close();
  code = failures.length ? 1 : 0;
} catch (e) {
  await check('the first visit run', false, String(e?.stack ?? e));
} finally {
  await browser?.close().catch(() => {});
  await share.stop();
}
finish(failures, tmp, share, code);
