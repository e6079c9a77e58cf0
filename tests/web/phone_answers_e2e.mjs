// A phone answering agents while the window changes under the question, end
// to end: Debian's chromium with touch against a real share (qv-dev, our
// ttyd, tmux on a private server) and the stand-ins (tests/fakes/prompt-agent
// drawing qv/watch/testdata/*.draw under a copy of the shell named after its
// agent, bin/fakes/claude). At 390x844 the head says "1 asking" within a
// second of the share serving a question; a Codex question whose card opened
// while the window was 126 columns wide is answered from that card after the
// window narrowed to the phone's width; a Gemini pane's Chat names its agent
// instead of saying there is none; the token form takes a pasted token with
// spaces around it. In landscape (844x390, 740x360, 915x412, and turned from
// portrait) the page scrolls nowhere sideways and every head control is on
// screen, and at 390 px the floating buttons cover no terminal text.
//
// Usage: node tests/web/phone_answers_e2e.mjs --bin build/bin [--dist <built web front>]
// (web/dist by default, which must be built)

import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Share } from './share_process.mjs';
import { checker, finish, sleep, until } from './checks.mjs';
import { flashes, launch, shot, signIn as signInAt, text } from './phone_page.mjs';

const args = process.argv.slice(2);
const bin = args[args.indexOf('--bin') + 1];
const root = new URL('../../', import.meta.url).pathname;

const tmp = mkdtempSync(join(tmpdir(), 'qv-web-phone-answers-'));
const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);

const token = 'pa' + Math.random().toString(16).slice(2).padEnd(14, '0');
const dist = args.includes('--dist') ? args[args.indexOf('--dist') + 1] : join(root, 'web/dist');
const share = new Share({ bin, dist, dir: tmp, token });
const standIns = join(tmp, 'stand-ins');
mkdirSync(standIns, { recursive: true });
// what the watcher knows an agent by: the program's name
for (const name of ['codex', 'gemini']) {
  copyFileSync('/bin/sh', join(standIns, name));
  chmodSync(join(standIns, name), 0o755);
}

const served = async (pane) => (await share.api('GET', '/api/agents')).json?.panes?.find((p) => p.id === pane);
const width = (pane) => Number(share.tmux('display-message', '-p', '-t', pane, '#{window_width}').out);

// A stand-in agent drawing a question file, in a window of its own; its pane,
// its window and the file its keys go to. The question is drawn once it is
// told to (`ask`).
function standIn(agent, draw, mode) {
  const keys = join(tmp, `${agent}.keys`);
  const cmd = `exec ${join(standIns, agent)} ${join(root, 'tests/fakes/prompt-agent')} ${join(root, 'qv/watch/testdata', draw)} ${keys} ${mode}`;
  const r = share.tmux('new-window', '-d', '-P', '-F', '#{pane_id}', '-n', agent, '-t', `=${share.session}:`, cmd);
  if (!r.ok || !r.out.startsWith('%')) throw new Error(`no window for the stand-in ${agent}: ${r.out}`);
  const pane = r.out;
  return {
    pane,
    win: Number(share.tmux('display-message', '-p', '-t', pane, '#{window_index}').out),
    keys: () => {
      try {
        return readFileSync(keys, 'utf8');
      } catch {
        return '';
      }
    },
    ask: () => share.tmux('send-keys', '-t', pane, 'Enter'),
  };
}

const signIn = async (ctx, path, typed = token) => (current = await signInAt(ctx, share.port, typed, path));

// What the page shows sideways beyond the screen's width (a page wider than
// the screen makes a phone's browser widen its layout and zoom out), and the
// head's controls that are not wholly on the screen: beyond its edges, or
// cut by a part of the head that hides what does not fit (its tools' row).
const overflow = (tab, w) =>
  tab.evaluate((w) => {
    const cut = (e, b) => {
      for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
        if (getComputedStyle(a).overflowX === 'visible') continue;
        const c = a.getBoundingClientRect();
        if (b.left < c.left - 1 || b.right > c.right + 1) return true;
      }
      return false;
    };
    const off = [...document.querySelectorAll('header.top button, header.top a')]
      .filter((e) => {
        const b = e.getBoundingClientRect();
        return b.width > 0 && b.height > 0 && !e.closest('.hidden') && (b.left < -1 || b.right > w + 1 || cut(e, b));
      })
      .map((e) => `${e.className || e.tagName} "${(e.textContent ?? '').trim().slice(0, 16)}"`);
    return {
      scroll: Math.max(innerWidth, document.documentElement.scrollWidth, document.body.scrollWidth) - w,
      scale: window.visualViewport ? Math.round(window.visualViewport.scale * 100) / 100 : 1,
      off,
    };
  }, w);

let browser;
try {
  await share.start();
  share.announce();
  browser = await launch();
  const touch = { isMobile: true, hasTouch: true, deviceScaleFactor: 3 };
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, ...touch });

  // ---- the token form: a pasted token with spaces around it is taken ----
  let tab = await signIn(phone, '/s/work?w=0', `  ${token} \n`);
  const pasted = await tab.waitForSelector('.xterm-rows', { timeout: 45000 }).then(() => true, () => false);
  await check('a token pasted with spaces around it signs in', pasted, () => text(tab, 'form p'));
  if (!pasted) {
    await tab.close();
    tab = await signIn(phone, '/s/work?w=0');
    await tab.waitForSelector('.xterm-rows', { timeout: 45000 });
  }

  // ---- the head at the narrow phones' widths, upright and turned ----
  // Every head control wholly on the screen, nothing wider than it: before
  // an agent asks here, and again once one does.
  const headFits = async (what) => {
    for (const [w, h] of [[360, 740], [375, 667], [844, 390]]) {
      await tab.setViewportSize({ width: w, height: h });
      await sleep(800);
      const o = await overflow(tab, w);
      await check(`${what}, at ${w}x${h} every head control is wholly on screen`, o.off.length === 0 && o.scroll <= 0, JSON.stringify(o));
      if (w === 360) await shot(tab, `phone-360-${what.replace(/\W+/g, '-')}`);
    }
    await tab.setViewportSize({ width: 390, height: 844 });
    await sleep(500);
  };
  await headFits('nobody asking');

  // ---- "1 asking" within a second of the question ----
  const claudePane = share.claude({ work: join(tmp, 'user'), config: join(tmp, 'user', '.claude') });
  const idle = await until(async () => (await served(claudePane))?.state === 'idle');
  await check('the stand-in Claude is watched and idle', !!idle, () => share.log());
  await sleep(1000);
  await check('the head says nobody asks', !(await tab.isVisible('.asking-head')));
  share.tmux('send-keys', '-t', claudePane, '-l', 'ask');
  share.tmux('send-keys', '-t', claudePane, 'Enter');
  let askedAt = 0;
  for (const end = Date.now() + 30000; !askedAt && Date.now() < end; await sleep(20)) if ((await served(claudePane))?.prompt) askedAt = Date.now();
  await check('the stand-in Claude asks', askedAt > 0, () => share.tmux('capture-pane', '-p', '-t', claudePane).out);
  let headAt = 0;
  for (const end = askedAt + 15000; !headAt && Date.now() < end; await sleep(20)) if ((await text(tab, '.asking-head')) === '1 asking') headAt = Date.now();
  await check('the head says "1 asking" within a second of the question', headAt > 0 && headAt - askedAt <= 1000, headAt ? `after ${headAt - askedAt} ms` : 'never');
  await shot(tab, 'phone-portrait-asking');
  await headFits('an agent asking');

  // ---- the floating buttons cover no terminal text at 390 px ----
  const covered = await tab.evaluate(() => {
    const rows = [...document.querySelectorAll('.xterm-rows > div')];
    const screen = document.querySelector('.xterm-screen')?.getBoundingClientRect();
    const cols = Number(document.querySelector('.xterm-rows')?.getAttribute('data-cols')) || 0;
    const out = [];
    for (const b of document.querySelectorAll('.floating button, .keybar-show')) {
      const r = b.getBoundingClientRect();
      if (!r.width || b.closest('.hidden') || !screen) continue;
      if (r.left < screen.right && r.right > screen.left && r.top < screen.bottom && r.bottom > screen.top)
        out.push(`${b.className} over the terminal (${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(screen.left)}..${Math.round(screen.right)}, ${rows.length} rows, ${cols} cols)`);
    }
    return out;
  });
  await check('no floating button lies over the terminal at 390 px', covered.length === 0, covered.join('; '));

  // ---- a Codex question: the card opened wide, answered after the window narrowed ----
  const codex = standIn('codex', 'codex_approval.draw', 'key');
  const codexSeen = await until(async () => (await served(codex.pane))?.agent === 'codex');
  await check('the stand-in Codex is watched', !!codexSeen, () => JSON.stringify(share.api('GET', '/api/agents')));
  // The desk's width: the window stays 126 columns while the phone looks at it.
  share.tmux('resize-window', '-t', codex.pane, '-x', '126');
  codex.ask();
  const asked = await until(async () => (await served(codex.pane))?.prompt);
  await check('the stand-in Codex asks at 126 columns', !!asked && width(codex.pane) === 126, () => `${width(codex.pane)} columns: ${share.tmux('capture-pane', '-p', '-t', codex.pane).out}`);
  await tab.goto(`http://127.0.0.1:${share.port}/s/work?w=${codex.win}`);
  await tab.waitForSelector('.xterm-rows', { timeout: 45000 });
  await until(async () => (await tab.title()).includes('codex'));
  await tab.waitForSelector('.chat-float:not(.hidden)', { timeout: 30000 });
  await tab.tap('.chat-float');
  await tab.waitForSelector('.chat-question button.chat-option', { timeout: 30000 });
  const card = await text(tab, '.chat-q-text');
  await check("the card shows Codex's question", card === 'Would you like to run the following command?', card);
  await shot(tab, 'phone-codex-card');
  const onIt = await until(async () => (await text(tab, '.asking-head')) === '2 asking', 1000);
  await check('on the asking window itself the head counts it (Claude asks too)', !!onIt, () => text(tab, '.asking-head'));
  // Chat has the room: its messages above the box, the box's words whole.
  const room = await tab.evaluate(() => {
    const list = document.querySelector('.chat-list').getBoundingClientRect().height;
    const reaches = innerHeight - document.querySelector('.chat-view').getBoundingClientRect().bottom;
    const box = document.querySelector('.chat-box');
    const s = getComputedStyle(box);
    const probe = document.createElement('div');
    for (const k of ['font', 'padding', 'border', 'boxSizing', 'lineHeight', 'letterSpacing', 'wordSpacing']) probe.style[k] = s[k];
    Object.assign(probe.style, { position: 'absolute', visibility: 'hidden', width: `${box.getBoundingClientRect().width}px`, whiteSpace: 'pre-wrap' });
    probe.textContent = box.placeholder;
    document.body.append(probe);
    const needed = probe.getBoundingClientRect().height;
    probe.remove();
    return { list, reaches, needed, shown: box.getBoundingClientRect().height, disabled: box.disabled, placeholder: box.placeholder };
  });
  await check('Chat at 390x844 reaches the foot of the page, over the key bar', room.reaches <= 1 && room.list >= 400, JSON.stringify(room));
  await check('the box waiting for the answer shows its words whole', room.disabled && room.placeholder === 'Answer the question above first.' && room.shown + 1 >= room.needed, JSON.stringify(room));
  // Turned with the card open, and back: its last option (Codex's third) is
  // in sight as it stands, and every option is reached by scrolling the chat.
  for (const [w, h] of [[844, 390], [390, 844]]) {
    await tab.setViewportSize({ width: w, height: h });
    await sleep(800);
    const reach = await tab.evaluate(() => {
      const options = [...document.querySelectorAll('.chat-question .chat-option, .chat-question .chat-option-text')];
      const on = (o) => {
        const b = o.getBoundingClientRect();
        const at = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return b.height > 0 && b.top >= 0 && b.bottom <= innerHeight + 1 && !!at && o.contains(at);
      };
      const last = options.length ? on(options[options.length - 1]) : false;
      const each = options.map((o) => {
        o.scrollIntoView({ block: 'nearest' });
        return { text: (o.textContent ?? '').trim().slice(0, 20), on: on(o) };
      });
      options[options.length - 1]?.scrollIntoView({ block: 'nearest' });
      return { last, each };
    });
    await check(`turned to ${w}x${h} with the card open, its last option is in sight`, reach.last, JSON.stringify(reach));
    await check(`turned to ${w}x${h}, each of its options is reached by scrolling`, reach.each.length >= 3 && reach.each.every((r) => r.on), JSON.stringify(reach));
    if (w === 844) await shot(tab, 'phone-codex-card-landscape');
  }
  // Now the window takes the phone's width; the card stays as it was drawn.
  share.tmux('resize-window', '-t', codex.pane, '-x', '48');
  await check('the window narrowed to the phone', width(codex.pane) === 48, String(width(codex.pane)));
  // answered a moment later, before the card is drawn again
  await sleep(1500);
  const still = (await served(codex.pane))?.prompt;
  await check('at that width it is still the same question', still?.id === asked?.id && still?.question === asked?.question, JSON.stringify(still));
  const flashed = await flashes(tab);
  await tab.tap('.chat-question button.chat-option >> nth=0');
  const sent = await until(async () => flashed.length > 0);
  await check('the answer from the card opened before the window narrowed is sent', !!sent && flashed[0] === 'sent', JSON.stringify(flashed));
  const typed = await until(() => codex.keys() === 'y');
  await check('and Codex got its key', !!typed, JSON.stringify(codex.keys()));
  await shot(tab, 'phone-codex-answered');
  await tab.keyboard.press('Escape');

  // ---- a Gemini pane: no chat, and Chat says so ----
  const gemini = standIn('gemini', 'gemini_confirm.draw', 'digit');
  gemini.ask();
  const geminiAsks = await until(async () => (await served(gemini.pane))?.prompt);
  await check('the stand-in Gemini asks', !!geminiAsks, async () => `${JSON.stringify(await served(gemini.pane))}\n${share.tmux('capture-pane', '-p', '-J', '-t', gemini.pane).out}`);
  await tab.goto(`http://127.0.0.1:${share.port}/s/work?w=${gemini.win}`);
  await tab.waitForSelector('.xterm-rows', { timeout: 45000 });
  // the page shows the Gemini window before its Chat is opened
  await until(async () => (await tab.title()).includes('gemini'));
  await tab.waitForSelector('.chat-float:not(.hidden)', { timeout: 30000 });
  await tab.tap('.chat-float');
  await tab.waitForSelector('.chat-unavailable h3', { timeout: 30000 });
  const none = await text(tab, '.chat-unavailable h3');
  await check('Chat of a Gemini pane names its agent rather than saying there is none', none === 'Gemini CLI has no chat yet', none);
  await shot(tab, 'phone-gemini-chat');
  await tab.keyboard.press('Escape');

  // ---- landscape: nothing beyond the width, every head control on screen ----
  for (const [w, h] of [[844, 390], [740, 360], [915, 412]]) {
    const ctx = await browser.newContext({ viewport: { width: w, height: h }, ...touch });
    const land = await signIn(ctx, '/s/work?w=0');
    await land.waitForSelector('.xterm-rows', { timeout: 45000 });
    await sleep(1500);
    const o = await overflow(land, w);
    await check(`at ${w}x${h} the page scrolls nowhere sideways`, o.scroll <= 0, `${o.scroll} px too wide`);
    await check(`at ${w}x${h} every head control is on screen`, o.off.length === 0, o.off.join('; '));
    const labels = await land.evaluate(() =>
      [...document.querySelectorAll('header.top button, header.top a')]
        .filter((e) => e.getBoundingClientRect().width > 0 && !e.closest('.hidden'))
        .map((e) => (e.textContent || e.getAttribute('title') || '').replace(/\s+/g, ' ').trim()),
    );
    const agentsLabels = labels.filter((l) => /^\W*Agents$/.test(l));
    await check(`at ${w}x${h} no two head buttons are both labelled "Agents"`, agentsLabels.length <= 1, JSON.stringify(labels));
    if (w === 844) await shot(land, 'phone-landscape');
    await ctx.close();
  }
  // turned from portrait to landscape and back
  current = tab;
  await tab.goto(`http://127.0.0.1:${share.port}/s/work?w=0`);
  await tab.waitForSelector('.xterm-rows', { timeout: 45000 });
  for (const [w, h] of [[844, 390], [390, 844]]) {
    await tab.setViewportSize({ width: w, height: h });
    await sleep(1500);
    const o = await overflow(tab, w);
    await check(`turned to ${w}x${h}, the page scrolls nowhere sideways and is not zoomed`, o.scroll <= 0 && o.scale === 1, JSON.stringify(o));
    await check(`turned to ${w}x${h}, every head control is on screen`, o.off.length === 0, o.off.join('; '));
  }
} catch (e) {
  await check('the run ends without an exception', false, e?.stack ?? String(e));
} finally {
  await browser?.close();
  await share.stop();
}
finish(failures, tmp, share);
