// The web front's chat view with a conversation of 1,000 messages and 200
// tool calls, in Debian's chromium: how long the first draw of the whole
// conversation takes, and one appended message, laid out. Times come from the
// page's own user timing measures ("qv-chat-snapshot", "qv-chat-append").
//
//   node bench/web_chat_bench.mjs [runs]     (web/dist must be built)

import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';

const root = new URL('../web/', import.meta.url).pathname;
const dist = join(root, 'dist');
const require = createRequire(join(root, 'package.json'));
const { chromium } = require('playwright-core');
const runs = Number(process.argv[2] ?? 5);

// 200 turns of five messages: the question, an answer in Markdown, a tool
// call, its result, and a closing answer.
const messages = [];
const t0 = Date.now() - 3600000;
for (let t = 0; t < 200; t++) {
  const turn = `turn-${t}`;
  const ts = t0 + t * 15000;
  messages.push({ id: `u${t}`, role: 'user', turn, ts, agent: 'claude', blocks: [{ type: 'text', text: `Please look at part ${t} of the parser and tell me what breaks.` }] });
  messages.push({ id: `a${t}`, role: 'assistant', turn, ts: ts + 1000, agent: 'claude', blocks: [{ type: 'text', text: `Looking at **part ${t}**:\n\n- the tokenizer keeps \`state\`\n- the reader [docs](https://example.com/${t})\n\n\`\`\`ts\nconst x = read(${t});\n\`\`\`` }] });
  messages.push({ id: `c${t}`, role: 'assistant', turn, ts: ts + 2000, agent: 'claude', blocks: [{ type: 'tool_call', name: t % 2 ? 'Bash' : 'Read', callId: `call${t}`, summary: t % 2 ? `npm test -- part${t}` : `src/part${t}.ts`, input: { command: `npm test -- part${t}` } }] });
  messages.push({ id: `r${t}`, role: 'tool', turn, ts: ts + 3000, agent: 'claude', blocks: [{ type: 'tool_result', callId: `call${t}`, name: 'Bash', output: `ok ${t}\n`.repeat(5), isError: t % 17 === 0 }] });
  messages.push({ id: `e${t}`, role: 'assistant', turn, ts: ts + 4000, agent: 'claude', blocks: [{ type: 'text', text: `Part ${t} is fine once the reader stops at the end of the line.` }] });
}
const snapshot = { pane: '%1', agent: 'claude', sessionId: 's-bench', messages, hasMore: false, turn: { id: 'turn-199', state: 'completed', at: t0, durationMs: 4000 } };
const appended = [{ id: 'x1', role: 'assistant', turn: 'turn-199', ts: Date.now(), agent: 'claude', blocks: [{ type: 'text', text: 'One more thing: **the last line** has no line break.' }] }];

const config = JSON.stringify({ actions: ['goto-window', 'select-pane'], mux: 'tmux', session: 'work' });
const streams = new Set();
const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const json = (body) => {
    res.writeHead(200, { 'content-type': 'application/json;charset=utf-8' });
    res.end(JSON.stringify(body));
  };
  const p = url.pathname;
  if (p === '/s/work') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    return res.end(readFileSync(join(dist, 'terminal.html'), 'utf8').replace('"__QUORVEL_CONFIG__"', config));
  }
  if (p === '/api/version') return json({ hostname: 'bench', chat: 2, chatAgents: ['claude', 'codex'] });
  if (p === '/api/panes') return json([{ id: '%1', window: 1, index: 0, active: true }]);
  if (p === '/api/agents') return json({ panes: [{ id: '%1', session: 'work', window: 1, agent: 'claude', state: 'idle', prompt: null }] });
  if (p === '/api/windows') return json([{ index: 1, id: '@1', name: 'agent', active: true }]);
  if (p === '/api/chat/stream') {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
    res.write(`event: snapshot\ndata: ${JSON.stringify(snapshot)}\n\n`);
    streams.add(res);
    res.on('close', () => streams.delete(res));
    return;
  }
  if (p.startsWith('/api/')) return json([]);
  const rel = normalize(p).replace(/^\/+/, '');
  try {
    const f = join(dist, rel);
    if (rel && !rel.includes('..') && statSync(f).isFile()) {
      res.writeHead(200, { 'content-type': { '.js': 'text/javascript', '.css': 'text/css' }[extname(f)] ?? 'application/octet-stream' });
      return res.end(readFileSync(f));
    }
  } catch {
    // 404
  }
  res.writeHead(404);
  res.end();
});
server.on('upgrade', (_req, sock) => sock.destroy()); // the stream falls back to server-sent events

await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const first = [];
const append = [];
let code = 0;
try {
  for (let i = 0; i < runs; i++) {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const tab = await ctx.newPage();
    await tab.goto(`${base}/s/work`);
    await tab.waitForSelector('.chat-button:not(.hidden)', { timeout: 10000 });
    await tab.click('.chat-button');
    await tab.waitForFunction(() => performance.getEntriesByName('qv-chat-snapshot').length > 0, null, { timeout: 30000 });
    const shown = await tab.evaluate(() => ({ calls: document.querySelectorAll('.chat-call').length, items: document.querySelector('.chat-list').children.length }));
    if (shown.items < 600) throw new Error(`the conversation was not drawn: ${JSON.stringify(shown)}`);
    await sleep(300);
    for (const s of streams) s.write(`event: append\ndata: ${JSON.stringify(appended)}\n\n`);
    await tab.waitForFunction(() => performance.getEntriesByName('qv-chat-append').length > 0, null, { timeout: 10000 });
    const [f, a] = await tab.evaluate(() => ['qv-chat-snapshot', 'qv-chat-append'].map((n) => performance.getEntriesByName(n)[0].duration));
    first.push(f);
    append.push(a);
    await ctx.close();
  }
  const median = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
  const fmt = (v) => `median ${median(v).toFixed(1)} ms, max ${Math.max(...v).toFixed(1)} ms`;
  console.log(`chat of ${messages.length} messages and 200 tool calls, ${runs} runs`);
  console.log(`first draw: ${fmt(first)}`);
  console.log(`one append: ${fmt(append)}`);
} catch (e) {
  console.log(`FAIL ${e?.stack ?? e}`);
  code = 1;
} finally {
  for (const s of streams) s.end();
  await browser.close();
  server.close();
}
process.exit(code);
