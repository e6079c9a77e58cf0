// The chat and documents views in Debian's chromium against a fixture server
// that serves answers recorded from a real share (fixtures/chat_docs.json,
// see chat_docs_record.mjs), changed only where a case needs another answer,
// with a real shell behind the terminal socket. Screenshots at 390x844 and
// 1280x800 are checked by element boxes and kept on failure.
//
// Usage: node tests/web/chat_docs_fixture.mjs   (web/dist must be built)

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageBoxes } from './page_boxes.mjs';
import { TYPES, serveDistFile } from './dist_files.mjs';
import { checker, sleep, until } from './checks.mjs';

const root = new URL('../../web/', import.meta.url).pathname;
const dist = join(root, 'dist');
const require = createRequire(join(root, 'package.json'));
const { chromium } = require('playwright-core');
const { TtySocket } = await import('./tty_socket.mjs');
const tty = new TtySocket('tok-' + process.pid);
const tmp = mkdtempSync(join(tmpdir(), 'qv-web-chat-docs-'));
const rec = JSON.parse(readFileSync(new URL('./fixtures/chat_docs.json', import.meta.url), 'utf8'));

const ACTIONS = ['goto-window', 'next-window', 'prev-window', 'new-window', 'rename-window', 'select-pane'];
const PANE = rec.pane;
const DOC = rec.doc.id;
const clone = (v) => JSON.parse(JSON.stringify(v));

// ---- what the server answers: the recordings, and what a case changes ----

let fx;
function reset({ version, prompt, ...change } = {}) {
  fx = {
    version: { ...rec.version, ...(version ?? {}) },
    agents: clone(rec.agents),
    snapshot: clone(rec.snapshot),
    streamStatus: 200,
    tail1: 200,
    sends: [], // answers for the next sends, in order; then the recorded delivery
    answerStatus: 200,
    puts: [],
    orchDoc: null,
    ...change,
  };
  if (prompt) fx.agents.panes.find((p) => p.id === PANE).prompt = prompt;
}
reset();

const requests = [];
const streams = new Set();

function json(res, status, body, headers = {}) {
  res.writeHead(status, { 'content-type': 'application/json;charset=utf-8', 'cache-control': 'no-store', ...headers });
  res.end(JSON.stringify(body) + '\n');
}
const answer = (res, a) => json(res, a.status, a.body);

function page(res, file, extra) {
  const config = JSON.stringify({ build: 'abcd1234', actions: ACTIONS, mux: 'tmux', muxLabel: 'tmux', ...extra }).replace(/</g, '\\u003c');
  const text = readFileSync(join(dist, file), 'utf8').replace('"__QUORVEL_CONFIG__"', config);
  res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
  res.end(text);
}

// Sends a stream event to every open chat stream.
export function push(event, data) {
  for (const s of streams) s.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    const p = url.pathname;
    let parsed = null;
    try {
      parsed = body ? JSON.parse(body) : null;
    } catch {
      parsed = body;
    }
    if (process.env.QV_DEBUG) console.log('req', req.method, req.url);
    requests.push({ method: req.method, path: p, query: url.searchParams, body: parsed, headers: req.headers, at: Date.now() });
    if (p === '/token') return json(res, 200, { token: tty.token });
    if (p === '/api/version') return json(res, 200, fx.version);
    if (p === '/api/agents') return json(res, 200, fx.agents);
    if (p === '/api/panes') return json(res, 200, rec.panes);
    if (p === '/api/windows') return json(res, 200, [{ index: rec.windowIndex, id: '@1', name: 'agent', active: true }]);
    if (p === '/api/sessions') return json(res, 200, [{ name: 'work', windows: 2 }]);
    if (p === '/api/chat/stream') {
      if (fx.streamStatus !== 200) return json(res, fx.streamStatus, { error: 'read-only' });
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      res.write(`event: snapshot\ndata: ${JSON.stringify(fx.snapshot)}\n\n`);
      streams.add(res);
      res.on('close', () => streams.delete(res));
      return;
    }
    if (p === '/api/chat') return url.searchParams.get('tail') === '1' && fx.tail1 !== 200 ? json(res, fx.tail1, { error: 'read-only' }) : json(res, 200, fx.snapshot);
    if (p === '/api/chat/block') return json(res, 200, rec.block);
    if (p === '/api/chat/send') return answer(res, fx.sends.shift() ?? rec.send);
    if (p === '/api/chat/stop') return json(res, 200, { ok: true, keys: ['Escape'], working: true });
    if (p.startsWith('/api/prompts/')) return json(res, fx.answerStatus, fx.answerStatus === 200 ? { ok: true } : { error: 'answered elsewhere' });
    // the list as it stands once the pane's notes were kept
    if (p === '/api/docs' && req.method === 'GET') return json(res, 200, { ...rec.docList, docs: [...rec.docList.docs, rec.keep.body] });
    if (p === '/api/docs' && req.method === 'POST') return answer(res, parsed?.fromFile ? rec.keep : rec.notesCreated);
    if (p === '/api/docs/folders') return answer(res, rec.folderMade);
    if (p === `/api/docs/${DOC}/links`) return json(res, 200, rec.links);
    if (p === `/api/docs/${DOC}` && req.method === 'PUT') return answer(res, fx.puts.shift() ?? rec.put);
    if (p === `/api/docs/${DOC}`) return json(res, 200, rec.doc);
    if (p.startsWith('/api/docs/')) {
      const d = rec.docList.docs.find((x) => p === `/api/docs/${x.id}`);
      return d ? json(res, 200, { ...d, content: `# ${d.title}\n` }) : answer(res, rec.noDoc);
    }
    if (p === '/api/files/read') {
      const name = url.searchParams.get('path').split('/').pop();
      const file = { 'notes.md': 'markdown', 'main.go': 'text', 'dot.png': 'image', '.env': 'secret', 'hostname': 'outside', 'nothing-here.txt': 'missing' }[name];
      if (name === 'pic.svg') return json(res, 200, { ...rec.files.image.body, name: 'pic.svg', mime: 'image/svg+xml', data: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>parent.__pwned=1</script><rect width="10" height="10" fill="red"/></svg>').toString('base64') });
      return answer(res, rec.files[file ?? 'missing']);
    }
    if (p === '/api/orch/doc') {
      if (!fx.orchDoc) return json(res, 404, { error: 'no such copy' });
      res.writeHead(200, { 'content-type': 'text/markdown; charset=utf-8' });
      return res.end(fx.orchDoc);
    }
    if (p === '/api/upload') return answer(res, rec.upload);
    if (p === '/api/action') return json(res, 200, { ok: true });
    const m = p.match(/^\/s\/([A-Za-z0-9_-]{1,64})\/?$/);
    if (m) return page(res, 'terminal.html', { session: m[1] });
    if (serveDistFile(res, dist, p)) return;
    json(res, 404, { error: 'not found' });
  });
});
server.on('upgrade', (req, sock) => {
  if (new URL(req.url, 'http://x').pathname === '/ws') tty.upgrade(req, sock);
  else sock.destroy(); // the stream client falls back to server-sent events
});

const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);
const sent = (path, method = 'POST') => requests.filter((r) => r.path === path && r.method === method);
const text = async (tab, sel) => ((await tab.textContent(sel).catch(() => '')) ?? '').trim();

// Element boxes: the given boxes inside the viewport (and the visual
// viewport, where an on-screen keyboard would stand) and above the key bar.
async function boxes(tab, what, selectors) {
  const r = await pageBoxes(tab, selectors);
  for (const [s, v] of Object.entries(r.placed)) await check(`${what}: ${s} inside the viewport, above the key bar`, v === 'ok', v);
}
const shot = (tab, name) => tab.screenshot({ path: join(tmp, `${name}.png`) });

await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
let browser;

async function open(ctx, change) {
  reset(change);
  requests.length = 0;
  const tab = (current = await ctx.newPage());
  tab.errors = [];
  tab.on('pageerror', (e) => tab.errors.push(String(e)));
  if (process.env.QV_DEBUG) tab.on('console', (m) => console.log('page:', m.text()));
  tab.on('dialog', (d) => (tab.onDialog ? tab.onDialog(d) : d.dismiss()));
  await tab.goto(`${base}/s/work`);
  await tab.waitForSelector('.xterm', { timeout: 10000 });
  return tab;
}

async function openChat(tab) {
  // (a list's visibility is its first match's: each alternative must be a shown one)
  await until(() => tab.isVisible('.chat-button:visible, .chat-float:visible'));
  await tab.click((await tab.isVisible('.chat-button')) ? '.chat-button' : '.chat-float');
  await tab.waitForSelector('.chat-view:not(.hidden) .chat-list', { timeout: 5000 });
}

try {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const wide = await browser.newContext({ viewport: { width: 1280, height: 800 } });

  // ---- chat ----

  // Without sends (chat 1) a message is typed into the terminal as keys.
  {
    const tab = await open(wide, { version: { chat: 1 } });
    await openChat(tab);
    await check('the recorded conversation shows', !!(await until(async () => (await text(tab, '.chat-list')).includes('echo: [qv] hello there'))));
    const before = tty.connections.at(-1).typed.length;
    await tab.click('.chat-box');
    await tab.keyboard.type('line one');
    await tab.keyboard.press('Shift+Enter');
    await tab.keyboard.type('line two\u001b');
    await tab.keyboard.press('Enter');
    const typed = await until(() => {
      const m = tty.connections.at(-1).typed.slice(before);
      return m.includes('\r') && m.endsWith('\r') && m.includes('line two') ? m : null;
    });
    await check('chat 1: the lines reach the terminal joined by ESC CR, then CR', !!typed && typed.includes('line one\u001b\rline two') && !typed.includes('\u001b\u001b'), JSON.stringify(typed));
    await check('chat 1: nothing is posted to the send route', sent('/api/chat/send').length === 0);
    await check('no script errors', tab.errors.length === 0, tab.errors.join('\n'));
    await tab.close();
  }

  // Busy input at the computer: the replace question, then a forced send.
  {
    // the delivery's message is not in the conversation yet
    const tab = await open(wide, { sends: [rec.busy, { ...rec.send, body: { ...rec.send.body, messageId: 'not-shown-yet' } }] });
    await openChat(tab);
    await tab.fill('.chat-box', '[qv] second');
    await tab.press('.chat-box', 'Enter');
    await tab.waitForSelector('.chat-replace', { timeout: 5000 });
    await check('busy-input: the question shows what is typed there', (await text(tab, '.chat-replace')).includes("Replace what's typed at the computer?half typed"), await text(tab, '.chat-replace'));
    await check('busy-input: the text is back in the box', (await tab.inputValue('.chat-box')) === '[qv] second');
    await boxes(tab, 'replace question at 1280x800', ['.chat-replace', '.chat-box']);
    await tab.click('.chat-replace-go');
    const forced = await until(() => sent('/api/chat/send').length === 2 && sent('/api/chat/send')[1]);
    await check('"replace" sends again with force', forced?.body?.force === true && forced.body.text === '[qv] second' && sent('/api/chat/send')[0].body.force === undefined, JSON.stringify(forced?.body));
    await check('the delivered message says so', !!(await until(async () => (await text(tab, '.chat-out-state')).startsWith('✓ sent'))));
    await tab.close();
  }

  // A question of three options, the second needing input; another device answered first.
  const prompt = { id: 'p-1', kind: 'permission', title: 'Bash', question: 'Run the migration?', detail: 'rm -rf build/<b>x</b>', options: [{ label: 'Yes', keys: ['1'] }, { label: 'Tell Claude what to do', keys: ['3'], input: true }, { label: 'No', keys: ['Escape'] }], allowText: false, createdAt: Date.now(), agent: 'claude', tool: 'Bash' };
  for (const [vw, vh] of [
    [1280, 800],
    [390, 844],
  ]) {
    const ctx = vw === 1280 ? wide : await browser.newContext({ viewport: { width: vw, height: vh }, hasTouch: true, isMobile: true });
    const tab = await open(ctx, { prompt, answerStatus: 409, agents: { ...clone(rec.agents) } });
    fx.agents.panes.find((p) => p.id === PANE).prompt = prompt;
    await openChat(tab);
    await tab.waitForSelector('.chat-question', { timeout: 5000 });
    const opts = await tab.$$eval('.chat-question button.chat-option', (bs) => bs.map((b) => b.textContent));
    await check(`${vw}: option buttons "1. …" and "3. …"`, JSON.stringify(opts) === JSON.stringify(['1. Yes', '3. No']), JSON.stringify(opts));
    await check(`${vw}: the option needing input reads as text`, (await text(tab, '.chat-option-text')) === '2. Tell Claude what to do — in the terminal');
    await check(`${vw}: the head names the tool; the detail is text`, (await text(tab, '.chat-q-head')) === '✋ waiting for you · Bash' && (await text(tab, '.chat-q-detail')) === 'rm -rf build/<b>x</b>');
    await check(`${vw}: the box waits for the answer`, (await tab.isDisabled('.chat-box')) && (await tab.getAttribute('.chat-box', 'placeholder')) === 'Answer the question above first.');
    if (vw === 390) await check('390: the key bar shows on the phone', await tab.isVisible('.keybar'));
    await boxes(tab, `chat with a question at ${vw}x${vh}`, ['.chat-question', '.chat-box', '.chat-send']);
    await shot(tab, `chat-question-${vw}`);
    await tab.click('.chat-question button.chat-option');
    await check(`${vw}: an answer another device gave first flashes "answered elsewhere"`, !!(await until(async () => (await text(tab, '.flash')) === 'answered elsewhere')));
    await check(`${vw}: the answer posted option 0`, sent('/api/prompts/p-1/answer')[0]?.body?.option === 0);
    await tab.close();
  }

  // A stream that closes for good and answers 403 on tail=1: read-only.
  {
    const tab = await open(wide, { streamStatus: 403, tail1: 403 });
    await openChat(tab);
    await check('a 403 stream shows "Chat is for the machine\'s owner"', !!(await until(async () => (await text(tab, '.chat-unavailable h3')) === "Chat is for the machine's owner")));
    await check('and its hint; the box is gone', (await text(tab, '.chat-unavailable p')) === 'A read-only link shows the terminal only.' && !(await tab.isVisible('.chat-box')));
    await tab.close();
  }

  // Transcript text through the Markdown module, tool inputs and outputs as text.
  {
    const evil = '<img src=x onerror="window.__pwned=1"> **bold** [x](javascript:alert(1))';
    const snap = clone(rec.snapshot);
    const turn = snap.messages[0].turn;
    snap.messages.push(
      { id: 'a2', role: 'assistant', turn, agent: 'claude', blocks: [{ type: 'text', text: evil }, { type: 'tool_call', name: 'Bash', callId: 'c1', summary: '<b>ls</b>', input: { command: '<script>window.__pwned=2</script>' } }] },
      { id: 't2', role: 'tool', turn, agent: 'claude', blocks: [{ type: 'tool_result', callId: 'c1', output: '<img src=y onerror="window.__pwned=3">' }] },
    );
    const tab = await open(wide, { snapshot: snap });
    await openChat(tab);
    await until(() => tab.isVisible('.chat-list strong'));
    await tab.click('.chat-call .chat-fold');
    await sleep(200);
    const safe = await tab.evaluate(() => ({ pwned: window.__pwned, imgs: document.querySelectorAll('.chat-list img').length, js: document.querySelectorAll('.chat-list a[href^="javascript"]').length, input: document.querySelector('.chat-input')?.textContent, output: document.querySelector('.chat-output')?.textContent }));
    await check('markup in a transcript runs nothing; Markdown still renders', safe.pwned === undefined && safe.imgs === 0 && safe.js === 0 && (await tab.isVisible('.chat-list strong')), JSON.stringify(safe));
    await check('tool input and output are shown as text', safe.input?.includes('<script>') && safe.output === '<img src=y onerror="window.__pwned=3">', JSON.stringify(safe));
    // an append while reading further up shows the pill, at the bottom it follows
    await tab.evaluate(() => (document.querySelector('.chat-list').scrollTop = 0));
    push('append', [{ id: 'a3', role: 'assistant', turn, agent: 'claude', blocks: Array.from({ length: 30 }, (_, i) => ({ type: 'text', text: `line ${i}\n\n` })) }]);
    await check('an append arrives', !!(await until(async () => (await text(tab, '.chat-list')).includes('line 29'))));
    await tab.close();
  }

  // ---- documents ----

  const docsOpen = async (tab) => {
    await until(() => tab.isVisible('.side-link:text-is("Documents"):visible, .docs-button:visible, .docs-float:visible'));
    if (await tab.isVisible('.side-link:text-is("Documents")')) await tab.click('.side-link:text-is("Documents")');
    else if (await tab.isVisible('.docs-button')) await tab.click('.docs-button');
    else await tab.click('.docs-float');
    await tab.waitForSelector('.docs-view:not(.hidden) .docs-row', { timeout: 5000 });
  };
  // the folder stays open in this browser from case to case
  const openRelease = async (tab) => {
    if (!(await tab.isVisible(`.docs-row[data-doc="${DOC}"]`))) await tab.click('.docs-row.folder:text("plans")');
    await tab.click(`.docs-row[data-doc="${DOC}"]`);
  };
  const setSource = async (tab, value) => {
    await tab.evaluate((v) => {
      const ta = document.querySelector('.pane-source');
      ta.value = v;
      ta.dispatchEvent(new Event('input'));
    }, value);
  };

  // A save answered 409: its three choices.
  {
    const tab = await open(wide, { puts: [rec.conflict, rec.put] });
    await docsOpen(tab);
    await openRelease(tab);
    await tab.waitForSelector('.docs-pane .pane-doc h1', { timeout: 5000 });
    await tab.click('.pane-modes button:text-is("Source")');
    await setSource(tab, '# Release plan\n\nmine\n');
    await tab.waitForSelector('.docs-conflict', { timeout: 5000 });
    const put = sent(`/api/docs/${DOC}`, 'PUT')[0];
    await check('the save sends the loaded version as if-match', put?.headers['if-match'] === `"${rec.doc.version}"`, put?.headers['if-match']);
    const bar = await text(tab, '.docs-conflict');
    await check('409 says when the computer saved, with three choices', bar.startsWith(`Saved on the computer after you began (version ${rec.conflict.body.doc.version}).`) && ['Overwrite', 'Keep both', 'Take theirs'].every((b) => bar.includes(b)), bar);
    await boxes(tab, 'conflict at 1280x800', ['.docs-conflict']);
    await tab.click('.docs-conflict button:text-is("Overwrite")');
    const again = await until(() => sent(`/api/docs/${DOC}`, 'PUT')[1]);
    await check('"Overwrite" saves with the machine\'s version', again?.headers['if-match'] === `"${rec.conflict.body.doc.version}"` && again.body.content === '# Release plan\n\nmine\n', JSON.stringify(again?.headers['if-match']));
    await check('and the pane says saved', !!(await until(async () => (await text(tab, '.pane-state')) === 'saved')));
    // Keep both, then Take theirs
    fx.puts = [rec.conflict];
    await setSource(tab, '# Release plan\n\nmine again\n');
    await tab.waitForSelector('.docs-conflict', { timeout: 5000 });
    await tab.click('.docs-conflict button:text-is("Keep both")');
    const copy = await until(() => sent('/api/docs').find((r) => r.body?.copyOf));
    await check('"Keep both" posts the text as "<title> (edited)" with copyOf', copy?.body.title === 'Release plan (edited)' && copy.body.copyOf === DOC && copy.body.folder === 'plans' && copy.body.content.includes('mine again'), JSON.stringify(copy?.body));
    await check('and flashes where it went', !!(await until(async () => (await text(tab, '.flash')).startsWith('kept both: saved as “'))));
    // the machine's version is taken again after the copy
    await check('then it takes the machine\'s version', !!(await until(() => sent(`/api/docs/${DOC}`, 'GET').some((r) => r.at > copy.at))));
    await sleep(300);
    fx.puts = [rec.conflict];
    await setSource(tab, 'x');
    await tab.waitForSelector('.docs-conflict', { timeout: 5000 });
    const gets = sent(`/api/docs/${DOC}`, 'GET').length;
    await tab.click('.docs-conflict button:text-is("Take theirs")');
    await check('"Take theirs" reads the machine\'s document again', !!(await until(() => sent(`/api/docs/${DOC}`, 'GET').length > gets)));
    await tab.close();
  }

  // Texts refused before any request: empty, over 1 MiB in UTF-8, a NUL.
  {
    const tab = await open(wide);
    await docsOpen(tab);
    await openRelease(tab);
    await tab.waitForSelector('.docs-pane .pane-head');
    await tab.click('.pane-modes button:text-is("Source")');
    for (const [what, value, reason] of [
      ['empty', '', 'empty'],
      ['over 1 MiB of UTF-8 (400,000 Hangul)', '한'.repeat(400000), 'larger than 1 MB'],
      ['a NUL', 'a\u0000b', 'not text'],
    ]) {
      await setSource(tab, value);
      const state = await until(async () => ((await text(tab, '.pane-state')) === `Not saved: ${reason}` ? true : null), 4000);
      await check(`${what}: "Not saved: ${reason}" without a request`, !!state && sent(`/api/docs/${DOC}`, 'PUT').length === 0, await text(tab, '.pane-state'));
    }
    // Folder names: refused ones make no request.
    for (const [name, ok] of [
      ['../up', false],
      ['a/./b', false],
      ['x'.repeat(65), false],
      [' new / plans ', true],
    ]) {
      tab.onDialog = (d) => d.accept(name);
      const made = sent('/api/docs/folders').length;
      await tab.click('.docs-tree-bar button:text-is("folder")');
      if (ok) await check(`folder "${name.trim()}" is made as a clean path`, !!(await until(() => sent('/api/docs/folders')[made]?.body?.path?.startsWith('plans/new/plans'))), JSON.stringify(sent('/api/docs/folders').map((r) => r.body)));
      else await check(`folder "${name.slice(0, 12)}" is refused without a request`, !!(await until(async () => (await text(tab, '.flash')) === 'not a folder name')) && sent('/api/docs/folders').length === made);
    }
    tab.onDialog = null;
    await tab.close();
  }

  // The desk's Doc buttons: a session's and a window's documents (no vault here).
  {
    const tab = await open(wide);
    await tab.waitForSelector('.side-session .doc-button', { timeout: 8000 });
    await check('the session row has a Doc button', (await tab.getAttribute('.side-session .doc-button', 'title')) === "Doc: work's documents");
    await check('the window with a kept document has one too', (await tab.getAttribute('.side-window .doc-button', 'title')) === "Doc: work › agent's documents");
    await tab.click('.side-window .doc-button');
    await tab.waitForSelector('.docs-view:not(.hidden) .docs-scope', { timeout: 5000 });
    const rows = await tab.$$eval('.docs-row:not(.folder)', (r) => r.map((x) => x.textContent));
    await check('it opens the documents view narrowed to that window', (await text(tab, '.docs-scope span')) === 'work › agent' && JSON.stringify(rows) === JSON.stringify([rec.keep.body.title]), JSON.stringify(rows));
    await tab.close();
  }

  // A pane's file tapped in the terminal: refusals, a picture, Markdown, lines; an SVG only as a picture.
  {
    const tab = await open(wide, { version: { files: 1 } });
    // A plain click on a file link asks first, naming the file; yes opens it.
    const asked = [];
    tab.onDialog = (d) => {
      asked.push(d.message());
      return d.message().startsWith('Open this file?\n') ? d.accept() : d.dismiss();
    };
    await tab.click('.xterm');
    const files = ['notes.md', 'main.go', 'dot.png', '.env', 'hostname', 'nothing-here.txt', 'pic.svg'];
    // OSC 8 links a program prints: a plain click follows them once the question is answered
    await tab.keyboard.type(`clear; for f in ${files.join(' ')}; do printf '\\033]8;;file:///w/%s\\033\\\\[%s]\\033]8;;\\033\\\\\\n' $f $f; done\n`);
    await until(async () => (await text(tab, '.xterm-rows')).includes('[pic.svg]'));
    // the screen position of a link's text, from a range over it
    const linkAt = (f) =>
      tab.evaluate((name) => {
        for (const row of document.querySelectorAll('.xterm-rows > div')) {
          if (row.textContent.includes('printf')) continue;
          const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
          for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            const i = n.textContent.indexOf(name);
            if (i < 0) continue;
            const r = document.createRange();
            r.setStart(n, i);
            r.setEnd(n, i + 1);
            const b = r.getBoundingClientRect();
            return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
          }
        }
        return null;
      }, f);
    const follow = async (f) => {
      if (await tab.isVisible('.docs-view .docs-close')) await tab.click('.docs-view .docs-close');
      const where = () => linkAt(f);
      // The click waits for the terminal to take the pointer as over a link. A late
      // web font sets the rows' height again and the terminal refits: the pointer
      // is moved again until the text stays where it was pointed at.
      for (let tries = 0; tries < 5; tries++) {
        const at = await where();
        if (!at) return false;
        await tab.mouse.move(at.x, at.y);
        await until(() => tab.isVisible('.xterm-cursor-pointer'), 2000);
        const still = await where();
        if (still && still.x === at.x && still.y === at.y) {
          await tab.mouse.click(at.x, at.y);
          return true;
        }
      }
      return false;
    };
    for (const [f, want] of [
      ['.env', 'May hold a secret: not opened.'],
      ['hostname', "Outside this pane's folder. `qv doc <path>` keeps it as a document."],
      ['nothing-here.txt', `No such file in ${rec.files.missing.body.cwd}.`],
    ]) {
      await check(`${f}: the link is there`, await follow(f));
      await check(`${f}: "${want}"`, !!(await until(async () => (await text(tab, '.docs-view .docs-home p')) === want)), await text(tab, '.docs-view .docs-home'));
    }
    await follow('main.go');
    await check('a text file shows with line numbers', !!(await until(async () => (await tab.$$('.file-line')).length === 5 && (await text(tab, '.file-line:nth-child(4) .ln')) === '4')));
    await follow('dot.png');
    await check('a picture is shown from a blob', !!(await until(() => tab.evaluate(() => document.querySelector('.file-image')?.src.startsWith('blob:')))));
    await follow('notes.md');
    await check('Markdown is rendered, and a whole .md may be kept', !!(await until(async () => (await text(tab, '.docs-view .pane-doc h1')) === 'Notes from the pane')) && (await tab.isVisible('button:text-is("Keep as document")')));
    await tab.click('button:text-is("Keep as document")');
    await check('"Keep as document" posts fromFile and says kept', !!(await until(async () => (await text(tab, '.flash')) === 'kept')) && sent('/api/docs').some((r) => r.body?.fromFile?.path?.endsWith('notes.md')));
    await follow('pic.svg');
    await until(() => tab.isVisible('.file-image'));
    const svg = await tab.evaluate(() => ({ tag: document.querySelector('.file-image')?.tagName, src: document.querySelector('.file-image')?.src, frames: document.querySelectorAll('.docs-view iframe, .docs-view object, .docs-view embed, .docs-view svg').length, pwned: window.__pwned }));
    await check('an SVG shows only as a picture from a blob, its script never runs', svg.tag === 'IMG' && svg.src.startsWith('blob:') && svg.frames === 0 && svg.pwned === undefined, JSON.stringify(svg));
    await check('each file link asked first, with its path', files.every((f) => asked.includes(`Open this file?\n/w/${f}`)), JSON.stringify(asked));
    // The pointer rests on a link while the terminal resizes under it (the
    // page's height changes, the text stays put): a click there still opens it.
    {
      if (await tab.isVisible('.docs-view .docs-close')) await tab.click('.docs-view .docs-close');
      const rows = () => tab.evaluate(() => document.querySelectorAll('.xterm-rows > div').length);
      const at = await linkAt('hostname');
      await tab.mouse.move(at.x, at.y);
      const hovered = await until(() => tab.isVisible('.xterm-cursor-pointer'), 2000);
      const before = await rows();
      await tab.setViewportSize({ width: 1280, height: 740 });
      const resized = await until(async () => (await rows()) < before, 3000);
      const still = await linkAt('hostname');
      asked.length = 0;
      await tab.mouse.click(at.x, at.y);
      const opened = await until(() => asked.includes('Open this file?\n/w/hostname'), 3000);
      await check('a link under a pointer that rested while the terminal resized opens on a click there', !!hovered && !!resized && still?.y === at.y && !!opened, JSON.stringify({ at, still, before, after: await rows(), asked }));
      await tab.setViewportSize({ width: 1280, height: 800 });
    }
    await tab.close();
  }

  // A document split at 1280x800, and the front one alone on a phone.
  for (const [vw, vh] of [
    [1280, 800],
    [390, 844],
  ]) {
    const ctx = vw === 1280 ? wide : await browser.newContext({ viewport: { width: vw, height: vh }, hasTouch: true, isMobile: true });
    const tab = await open(ctx);
    await docsOpen(tab);
    await openRelease(tab);
    await tab.waitForSelector('.docs-pane .pane-head');
    await tab.click('.pane-modes button:text-is("Reading")');
    await tab.waitForSelector('.docs-pane .pane-doc h1');
    if (vw === 1280) {
      await tab.click('.pane-head button[title^="split right"]');
      await check('1280: split right shows two panes side by side', (await tab.$$('.docs-main > .docs-pane')).length === 2);
      await check('links from here are listed', !!(await until(async () => (await text(tab, '.pane-side')).includes('Notes'))));
    } else await check('390: only the front pane shows', (await tab.$$('.docs-main > .docs-pane')).length === 1 && !(await tab.isVisible('.pane-head button[title^="split right"]')));
    await boxes(tab, `document at ${vw}x${vh}`, ['.docs-pane .pane-head', '.docs-close']);
    await shot(tab, `document-split-${vw}`);
    await check(`${vw}: no script errors`, tab.errors.length === 0, tab.errors.join('\n'));
    await tab.close();
  }
} catch (e) {
  await check('the chat and documents views run', false, String(e?.stack ?? e) + (current?.errors ?? []).join('\n'));
} finally {
  await browser?.close();
  tty.closeAll();
  for (const s of streams) s.end();
  server.close();
}
if (failures.length) console.log(`${failures.length} failed; screenshots in ${tmp}`);
else if (process.env.QV_KEEP_SHOTS) console.log(`screenshots checked in ${tmp}`);
else {
  console.log(`screenshots checked in ${tmp} (removed)`);
  rmSync(tmp, { recursive: true, force: true });
}
process.exit(failures.length ? 1 : 0);
