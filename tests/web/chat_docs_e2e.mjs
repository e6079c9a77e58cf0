// The chat and documents views end to end in Debian's chromium against a
// real share (qv-dev, our ttyd, tmux on a private server) with the stand-in
// Claude: a message typed in the chat reaches the agent and its answer comes
// back on the live stream; a document written in the view is saved on the
// machine and saved again after an edit; the share's file and upload routes
// answer with nosniff, a sandbox policy and attachment where a type could
// run script.
//
// Usage: node tests/web/chat_docs_e2e.mjs --bin build/bin   (web/dist must be built)

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Share } from './share_process.mjs';
import { checker, sleep, until } from './checks.mjs';

const args = process.argv.slice(2);
const bin = args[args.indexOf('--bin') + 1];
const root = new URL('../../', import.meta.url).pathname;
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

const tmp = mkdtempSync(join(tmpdir(), 'qv-web-chat-docs-e2e-'));
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME, { recursive: true });
const work = join(tmp, 'work');
mkdirSync(work, { recursive: true });
const token = 'e2e' + Math.random().toString(16).slice(2).padEnd(13, '0');
const share = new Share({ bin, dist: join(root, 'web/dist'), dir: tmp, token });

const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);
const text = async (tab, sel) => ((await tab.textContent(sel).catch(() => '')) ?? '').trim();

// A raw request as the owner: status and the headers that matter here.
async function raw(method, path, body, type) {
  const res = await fetch(`http://127.0.0.1:${share.port}${path}`, { method, headers: { 'x-quorvel-token': token, ...(type ? { 'content-type': type } : {}) }, body });
  const h = (k) => res.headers.get(k) ?? '';
  const out = { status: res.status, type: h('content-type'), disposition: h('content-disposition'), nosniff: h('x-content-type-options'), csp: h('content-security-policy'), text: await res.text() };
  try {
    out.json = JSON.parse(out.text);
  } catch {
    out.json = null;
  }
  return out;
}

let browser;
try {
  await share.start();
  share.announce();
  const pane = share.claude({ work, config: join(process.env.HOME, '.claude'), conversation: '5d0c6c1e-2222-4b3c-8d4e-0123456789ab' });
  // (its window from tmux: a pane the share first hears of from a hook is
  // listed a moment before its place is known)
  const win = Number(share.tmux('display-message', '-p', '-t', pane, '#{window_index}').out);
  const ready = await until(async () => (await share.api('GET', '/api/agents')).json?.panes?.find((p) => p.id === pane && p.agent === 'claude' && p.state === 'idle' && p.window === win));
  await check('the stand-in Claude is watched and idle', !!ready, share.log());

  // ---- the share's headers for files that could script ----
  writeFileSync(join(work, 'page.html'), '<script>parent.pwned=1</script>');
  const read = await raw('GET', `/api/files/read?pane=${encodeURIComponent(pane)}&path=page.html`);
  await check('a file read answers JSON with nosniff and a sandbox policy', read.status === 200 && read.type.startsWith('application/json') && read.nosniff === 'nosniff' && read.csp === 'sandbox', JSON.stringify(read));
  const refused = await raw('GET', `/api/files/read?pane=${encodeURIComponent(pane)}&path=/etc/hostname`);
  await check('a refused read too', refused.status === 403 && refused.nosniff === 'nosniff' && refused.csp === 'sandbox', JSON.stringify(refused));
  const uploads = [
    ['page.html', 'text/html', '<html><script>parent.pwned=1</script></html>'],
    ['pic.svg', 'image/svg+xml', '<svg xmlns="http://www.w3.org/2000/svg"><script>parent.pwned=1</script></svg>'],
    ['dot.png', 'image/png', Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')],
    ['doc.pdf', 'application/pdf', '%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n'],
  ];
  for (const [name, type, body] of uploads) {
    const up = await raw('POST', `/api/upload?name=${encodeURIComponent(name)}`, body, type);
    const rel = up.json?.path ? up.json.path.slice(up.json.path.indexOf('/uploads/') + 9) : '';
    const shown = await raw('GET', `/api/uploads/file?path=${encodeURIComponent(rel)}&inline=1`);
    const guarded = shown.nosniff === 'nosniff' && shown.csp === 'sandbox';
    const scripting = /html|svg|xml|javascript/i.test(shown.type);
    const inlineOk = shown.disposition.startsWith('inline') ? /^(image\/(png|jpeg|gif|webp|heic|heif)|application\/pdf|video\/|text\/plain)/.test(shown.type) : shown.disposition.startsWith('attachment');
    await check(`upload ${name} shown inline=1: ${shown.type}, ${shown.disposition.split(';')[0]}, nosniff, sandbox`, up.status === 200 && shown.status === 200 && guarded && !scripting && inlineOk, JSON.stringify({ up: up.json, shown: { ...shown, text: undefined } }));
  }
  const bin = await raw('POST', '/api/upload?name=blob.bin', Buffer.from([0, 1, 2, 3, 0xff, 0xfe, 0, 7]), 'application/octet-stream');
  await check('a type the machine does not keep is refused', bin.status === 415 || bin.status === 400, JSON.stringify(bin.json));
  const made = await raw('POST', '/api/docs', JSON.stringify({ content: '# Raw\n<script>1</script>\n', title: 'Raw', session: 'work' }), 'application/json');
  const rawDoc = await raw('GET', `/api/docs/${made.json?.id}?raw=1`);
  await check('a raw document is served with nosniff and a sandbox policy', rawDoc.status === 200 && rawDoc.nosniff === 'nosniff' && rawDoc.csp === 'sandbox' && rawDoc.type.startsWith('text/markdown'), JSON.stringify({ ...rawDoc, text: undefined }));

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const tab = (current = await ctx.newPage());
  const errors = [];
  tab.on('pageerror', (e) => errors.push(String(e)));
  const base = `http://127.0.0.1:${share.port}`;
  // A browser's own view of the session starts on its first window: the
  // address names the stand-in's window, and the login keeps it.
  await tab.goto(`${base}/s/work?w=${win}`);
  await tab.fill('input[name="token"]', token);
  await Promise.all([tab.waitForNavigation(), tab.click('form[action="/login"] [type="submit"]')]);
  await tab.waitForSelector('.xterm', { timeout: 45000 });
  const front = await until(() => tab.isVisible(`.tab-strip .tab.active[data-window="${win}"]`));
  await check("the page goes to the stand-in's window", !!front, await text(tab, '.tab-strip'));

  // ---- chat ----
  await tab.waitForSelector('.chat-button:not(.hidden)', { timeout: 30000 });
  await tab.click('.chat-button');
  await tab.waitForSelector('.chat-view:not(.hidden)', { timeout: 15000 });
  const empty = await until(async () => ((await text(tab, '.chat-unavailable h3')) === 'No conversation yet' || (await tab.isVisible('.chat-box')) ? true : null));
  await check('the chat opens on the window\'s Claude', !!empty && (await tab.isVisible('.chat-box')), await text(tab, '.chat-view'));
  await tab.fill('.chat-box', '[qv] from the browser');
  await tab.press('.chat-box', 'Enter');
  const echoed = await until(async () => (await text(tab, '.chat-list')).includes('echo: [qv] from the browser'), 20000);
  await check('a message sent from the chat reaches the agent and its answer streams back', !!echoed, await text(tab, '.chat-view'));
  await check('the outbox entry leaves once the conversation shows the message', !!(await until(async () => (await tab.$$('.chat-out')).length === 0)));
  await check('the state line says the turn is done', !!(await until(async () => (await text(tab, '.chat-state')).startsWith('✓ done'))), await text(tab, '.chat-state'));
  await tab.click('.chat-terminal');

  // ---- documents ----
  await tab.click('.side-link:text-is("Documents")');
  await tab.waitForSelector('.docs-view:not(.hidden) .docs-tree-bar', { timeout: 15000 });
  await tab.click('.docs-tree-bar button:text-is("new")');
  await tab.fill('.docs-editor input >> nth=0', 'Browser note');
  await tab.fill('.docs-editor textarea', '# Browser note\n\nwritten in chromium\n');
  await tab.click('.docs-editor button:text-is("save")');
  await tab.waitForSelector('.docs-pane .pane-head', { timeout: 15000 });
  const list = async () => (await share.api('GET', '/api/docs')).json?.docs ?? [];
  const doc = await until(async () => (await list()).find((d) => d.title === 'Browser note'));
  await check('a document written in the view is kept on the machine', !!doc);
  await tab.click('.pane-modes button:text-is("Source")');
  await tab.evaluate(() => {
    const ta = document.querySelector('.pane-source');
    ta.value = '# Browser note\n\nedited in chromium, 한글\n';
    ta.dispatchEvent(new Event('input'));
  });
  const saved = await until(async () => (await text(tab, '.pane-state')) === 'saved');
  const after = (await share.api('GET', `/api/docs/${doc?.id}`)).json;
  await check('an edit is saved with its version, and the machine has the text', !!saved && after?.content === '# Browser note\n\nedited in chromium, 한글\n' && after.version > (doc?.version ?? 0), JSON.stringify({ state: await text(tab, '.pane-state'), after: after?.version }));
  await check('no script errors', errors.length === 0, errors.join('\n'));
} catch (e) {
  await check('the chat and documents run end to end', false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  await share.stop();
}
if (failures.length) console.log(`${failures.length} failed; screenshots in ${tmp}\n${share.log().slice(-3000)}`);
else rmSync(tmp, { recursive: true, force: true });
process.exit(failures.length ? 1 : 0);
