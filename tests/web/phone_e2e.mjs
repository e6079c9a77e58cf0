// The phone's road end to end: Debian's chromium at 390x844 with touch
// against real shares (qv-dev, our ttyd, tmux on a private server) and the
// stand-in Claude (bin/fakes/claude). Each of three fresh shares shows its
// terminal at a readable size within a second of joining; in the last one
// the stand-in asks in another window, the head and the windows sheet say
// so, and the question is answered from the chat at the width the phone
// gives the window, without "answered elsewhere".
//
// Usage: node tests/web/phone_e2e.mjs --bin build/bin   (web/dist must be built)

import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Share } from './share_process.mjs';
import { checker, finish, sleep, until } from './checks.mjs';
import { flashes as flashesOf, launch, shot, signIn as signInAt, text } from './phone_page.mjs';

const args = process.argv.slice(2);
const bin = args[args.indexOf('--bin') + 1];
const root = new URL('../../', import.meta.url).pathname;

const tmp = mkdtempSync(join(tmpdir(), 'qv-web-phone-e2e-'));
const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);
const fontPx = (tab) => tab.evaluate(() => parseFloat(getComputedStyle(document.querySelector('.xterm-rows')).fontSize) || 0);

// A fresh share with the stand-in Claude in a window of its own, idle.
async function freshShare(n) {
  const dir = join(tmp, `share-${n}`);
  mkdirSync(dir, { recursive: true });
  const token = 'e2e' + Math.random().toString(16).slice(2).padEnd(13, '0');
  const share = new Share({ bin, dist: join(root, 'web/dist'), dir, token });
  await share.start();
  share.announce();
  const work = join(dir, 'work');
  mkdirSync(work, { recursive: true });
  const pane = share.claude({ work, config: join(dir, 'user', '.claude') });
  const win = Number(share.tmux('display-message', '-p', '-t', pane, '#{window_index}').out);
  const ready = await until(async () => (await share.api('GET', '/api/agents')).json?.panes?.find((p) => p.id === pane && p.agent === 'claude' && p.state === 'idle' && p.window === win));
  await check(`share ${n}: the stand-in Claude is watched and idle`, !!ready, () => share.log());
  return { share, token, pane, win };
}

const signIn = async (ctx, share, token, path) => (current = await signInAt(ctx, share.port, token, path));

let browser;
const shares = [];
try {
  browser = await launch();
  const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

  // ---- the first screen, three fresh shares in a row ----
  let last = null;
  for (let n = 1; n <= 3; n++) {
    const s = await freshShare(n);
    shares.push(s.share);
    const ctx = await browser.newContext(phone);
    const tab = await signIn(ctx, s.share, s.token, '/s/work?w=0');
    await tab.waitForSelector('.xterm-rows', { timeout: 45000 });
    // What a person sees a second after the terminal shows, and after typing.
    await sleep(1000);
    const first = await fontPx(tab);
    await check(`share ${n}: the phone's terminal reads 11 px or more a second after joining`, first >= 11, `${first} px`);
    await tab.tap('.xterm');
    await tab.keyboard.type('echo ready\n');
    await sleep(1500);
    const typed = await fontPx(tab);
    await check(`share ${n}: and still after typing`, typed >= 11, `${typed} px`);
    if (n < 3) {
      await ctx.close();
      await s.share.stop();
      shares.pop();
    } else last = { ...s, ctx, tab };
  }

  // ---- a question in another window ----
  const { share, pane, win, tab } = last;
  await shot(tab, 'phone-first-screen');
  share.tmux('send-keys', '-t', pane, '-l', 'ask');
  share.tmux('send-keys', '-t', pane, 'Enter');
  const asked = await until(async () => (await share.api('GET', '/api/agents')).json?.panes?.find((p) => p.id === pane && p.prompt)?.prompt);
  await check('the stand-in asks its permission question', !!asked, () => share.tmux('capture-pane', '-p', '-t', pane).out);
  await check('the question says what it is about', asked?.detail === 'Bash command\nrm -rf build', JSON.stringify(asked));
  const head = await until(async () => (await tab.isVisible('.asking-head')) && (await text(tab, '.asking-head')));
  await check('the head says an agent is asking', head === '1 asking', head);
  await tab.tap('.asking-head');
  await tab.waitForSelector('.sheet .row', { timeout: 15000 });
  await shot(tab, 'phone-windows-sheet');
  const marked = await tab.$$eval('.sheet .row', (rows) => rows.filter((r) => r.querySelector('.asking-mark')).map((r) => r.textContent));
  await check('the windows sheet marks the waiting window, only it', marked.length === 1 && marked[0].includes('agent'), JSON.stringify(marked));
  const title = await text(tab, '.sheet-head h2');
  await check('the sheet counts it', title.includes('1 asking'), title);
  await tab.tap('.sheet .row:has(.asking-mark) .row-main');

  // The window takes the phone's width; the question is still the same one.
  const narrow = await until(async () => {
    const w = Number(share.tmux('display-message', '-p', '-t', pane, '#{window_width}').out);
    return w > 0 && w < 60 ? w : null;
  });
  await check("the agent's window is as wide as the phone", !!narrow, share.tmux('display-message', '-p', '-t', pane, '#{window_width}').out);
  await sleep(1500);
  const still = (await share.api('GET', '/api/agents')).json?.panes?.find((p) => p.id === pane)?.prompt;
  await check('at that width the question is still offered', still?.id === asked?.id, JSON.stringify(still));

  // (the phone's chat button floats at the right edge)
  await tab.waitForSelector('.chat-float:not(.hidden)', { timeout: 30000 });
  await tab.tap('.chat-float');
  await tab.waitForSelector('.chat-question button.chat-option', { timeout: 30000 });
  await shot(tab, 'phone-question');
  const flashes = await flashesOf(tab);
  await tab.tap('.chat-question button.chat-option >> nth=0');
  const sent = await until(async () => flashes.includes('sent'));
  await check('the answer is sent', !!sent, JSON.stringify(flashes));
  await check('and never flashes "answered elsewhere"', !flashes.includes('answered elsewhere'), JSON.stringify(flashes));
  const answered = await until(async () => share.tmux('capture-pane', '-p', '-t', pane).out.includes('Ready when you are'));
  await check('the stand-in took the answer', !!answered, () => share.tmux('capture-pane', '-p', '-t', pane).out);
  await shot(tab, 'phone-answered');

  // ---- a desk's browser: paths in the terminal ----
  const desk = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const wide = await signIn(desk, share, last.token, '/s/work?w=0');
  await wide.waitForSelector('.xterm-rows', { timeout: 45000 });
  const shell = share.tmux('display-message', '-p', '-t', '=work:0', '#{pane_id}').out;
  share.tmux('send-keys', '-t', shell, '-l', "clear; printf 'see %s here\\n' src/main.rs:12;");
  share.tmux('send-keys', '-t', shell, 'Enter');
  // The middle of some text shown in the terminal, on a row of its own.
  const spot = (what) =>
    wide.evaluate((what) => {
      for (const row of document.querySelectorAll('.xterm-rows > div')) {
        const t = (row.textContent ?? '').replace(/\u00a0/g, ' ');
        if (!t.startsWith('see ')) continue;
        if (!t.includes(what)) continue;
        // the text node that holds it, and the box of its middle character
        const walk = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          const at = (n.textContent ?? '').replace(/\u00a0/g, ' ').indexOf(what);
          if (at < 0) continue;
          const range = document.createRange();
          const mid = at + Math.floor(what.length / 2);
          range.setStart(n, mid);
          range.setEnd(n, mid + 1);
          const r = range.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2, h: r.height };
        }
      }
      return null;
    }, what);
  const path = await until(() => spot('src/main.rs'));
  await check('the path shows in the terminal', !!path);
  if (path) {
    // The links come once the first screen is drawn, and the terminal asks
    // for a row's links once while the pointer stays on that row: each try
    // comes onto the path from the row below, so an early answer without the
    // link is asked again. The path is found again each time, as the desk's
    // side bar may still be coming in and moving the terminal.
    const hover = await until(async () => {
      const at = (await spot('src/main.rs')) ?? path;
      await wide.mouse.move(at.x, at.y + at.h);
      await wide.mouse.move(at.x, at.y);
      return wide.evaluate(() => document.querySelector('.term-wrap > .term[title]')?.getAttribute('title') ?? null);
    });
    await check('a path in the text is a link that says how it opens', hover === 'open src/main.rs (Ctrl-click)', String(hover));
  }
  await shot(wide, 'desk-terminal');
  // Nothing floats over the end of the multiplexer's status line.
  const floating = await wide.evaluate(() => {
    const rows = [...document.querySelectorAll('.xterm-rows > div')];
    const last = rows[rows.length - 1]?.getBoundingClientRect();
    return [...document.querySelectorAll('.keybar-show, .floating button')]
      .map((b) => b.getBoundingClientRect())
      .filter((r) => r.width > 0 && last && r.left < last.right && r.right > last.left && r.top < last.bottom && r.bottom > last.top).length;
  });
  await check("no floating button covers the terminal's last row on a desk", floating === 0, `${floating} do`);
  // The changes of a folder that is no git checkout: said once, one refused request.
  const refused = [];
  wide.on('console', (m) => {
    if (m.type() === 'error' && /404/.test(m.text())) refused.push(m.text());
  });
  await wide.click('.changes-button');
  const notGit = await until(async () => (await text(wide, '.changes-error')).startsWith('Not a git checkout'));
  await sleep(500);
  await check('the changes view says the folder is no checkout', !!notGit, () => text(wide, '.changes-error'));
  await check('with one refused request in the console, not three', refused.length === 1, JSON.stringify(refused));
  await wide.keyboard.press('Escape');
  // The agents graph of one agent: its note stands clear of the agent's card.
  await wide.click('.agents-chip');
  await wide.click('.graph-head .scope:text-is("This session")');
  await wide.waitForSelector('.graph-view [data-node]', { timeout: 15000 });
  const note = await until(() => wide.evaluate(() => (document.querySelector('.graph-note')?.textContent ?? '').startsWith('Nothing is delegated')));
  const overlap = await wide.evaluate(() => {
    const n = document.querySelector('.graph-note').getBoundingClientRect();
    return [...document.querySelectorAll('.graph-view [data-node]')].some((c) => {
      const r = c.getBoundingClientRect();
      return r.left < n.right && r.right > n.left && r.top < n.bottom && r.bottom > n.top;
    });
  });
  await check("the graph's note stands clear of the agent's card", !!note && !overlap, `note ${!!note}, overlap ${overlap}`);
  await shot(wide, 'desk-graph');
  await wide.click('.graph-close');

  // ---- tmux stops; the share sets the window up again ----
  share.tmux('kill-server');
  const ended = await until(async () => (await text(wide, '.status')) === 'session ended', 20000);
  await check('the page says the session ended', !!ended, () => text(wide, '.status'));
  const again = await until(async () => (await text(wide, '.banner')).includes('qv set this window up again'), 40000);
  await check('and then that qv set the window up again', !!again, () => text(wide, '.banner'));
  await wide.click('.xterm');
  const back = await until(async () => {
    if ((await text(wide, '.status')) === 'session ended') return null;
    await wide.keyboard.type('echo back-$((40+2))\n');
    await sleep(700);
    return (await wide.evaluate(() => document.querySelector('.xterm-rows')?.textContent ?? '')).includes('back-42');
  }, 20000);
  await check('the page is connected to the window set up again, and typing reaches it', !!back, () => text(wide, '.status'));
  await shot(wide, 'desk-restored');
} catch (e) {
  await check('the run ends without an exception', false, e?.stack ?? String(e));
} finally {
  await browser?.close();
  for (const s of shares) await s.stop();
}
finish(failures, tmp, shares[0] ?? { log: () => '' });
