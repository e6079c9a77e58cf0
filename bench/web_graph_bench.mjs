// The web front's agent graph view with 200 panes, in Debian's chromium: how
// long merging the other machines' agents, laying the graph out and drawing it
// take, and that a graph whose JSON did not change is not drawn again.
//
//   node bench/web_graph_bench.mjs [reads]     (web/dist must be built)
//
// The page reads the graph every 2 s. The first reads answer the same graph
// (no draw may follow the first); the later ones change one node's detail each
// time (each must be drawn). Times come from the page's own user timing
// marks ("qv-graph-merge", "qv-graph-layout", "qv-graph-draw").

import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';

const root = new URL('../web/', import.meta.url).pathname;
const dist = join(root, 'dist');
const require = createRequire(join(root, 'package.json'));
const { chromium } = require('playwright-core');
const reads = Number(process.argv[2] ?? 6);

// 20 coordinators, each with 9 workers (200 panes), 50 subagents, and two
// other machines with 30 panes each working for coordinators here.
const nodes = [];
const edges = [];
for (let c = 0; c < 20; c++) {
  const id = `%${c * 10}`;
  nodes.push({ id, kind: 'pane', agent: 'claude', label: `coordinator ${c}`, state: 'working', window: c, windowName: `c${c}`, role: 'coordinator', run: `r${c}`, since: Date.now() - 60000 });
  for (let w = 1; w < 10; w++) {
    const wid = `%${c * 10 + w}`;
    nodes.push({ id: wid, kind: 'pane', agent: w % 2 ? 'codex' : 'claude', label: `worker ${c}.${w}`, state: w % 3 ? 'working' : 'waiting', window: 100 + c * 10 + w, role: 'worker', parent: id, run: `r${c}` });
    edges.push({ from: id, to: wid, kind: 'orch' });
    if (w <= 2 || (c < 5 && w === 3)) {
      nodes.push({ id: `${wid}/s`, kind: 'subagent', agent: 'explore', label: 'look around', state: 'running', startedAt: Date.now() - 5000 });
      edges.push({ from: wid, to: `${wid}/s`, kind: 'subagent' });
    }
  }
}
const machines = ['far', 'near'].map((slug, m) => ({
  slug,
  name: slug.toUpperCase(),
  online: true,
  panes: Array.from({ length: 30 }, (_, i) => ({ id: `%${i}`, agent: 'claude', state: 'working', window: i, windowName: `r${i}`, orch: { role: 'worker', parent: `here/%${(i % 20) * 10}`, run: `r${m}` } })),
}));
let change = false;
let served = 0;
function graph() {
  served++;
  const g = { seq: served, session: 'work', nodes, edges };
  if (!change) return g;
  // one node's detail differs in every answer
  return { ...g, nodes: nodes.map((n, i) => (i === 5 ? { ...n, detail: `step ${served}` } : n)) };
}

const config = JSON.stringify({ actions: ['goto-window', 'select-pane'], mux: 'tmux', account: { who: 'bench@example.invalid' }, session: 'work' });
const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const json = (body) => {
    res.writeHead(200, { 'content-type': 'application/json;charset=utf-8' });
    res.end(JSON.stringify(body));
  };
  if (url.pathname === '/s/work') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    return res.end(readFileSync(join(dist, 'terminal.html'), 'utf8').replace('"__QUORVEL_CONFIG__"', config));
  }
  if (url.pathname === '/api/version') return json({ hostname: 'bench', graph: 1, machineAgents: 1 });
  if (url.pathname === '/api/graph') return json(graph());
  if (url.pathname === '/api/machines/agents') return json({ here: 'here', machines: [{ slug: 'here' }, ...machines] });
  if (url.pathname === '/api/sessions') return json([{ name: 'work' }]);
  if (url.pathname.startsWith('/api/')) return json([]);
  const rel = normalize(url.pathname).replace(/^\/+/, '');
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
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
let code = 0;
try {
  const tab = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/s/work`);
  await tab.waitForSelector('.agents-chip:not(.hidden)', { timeout: 20000 });
  await tab.click('.agents-chip');
  await tab.click('.graph-head button.scope:has-text("This session")');
  await tab.waitForSelector('.graph-node', { timeout: 20000 });
  const marks = (name) => tab.evaluate((n) => performance.getEntriesByName(n).map((e) => e.duration), name);
  const draws = () => tab.evaluate(() => Number(document.querySelector('.graph-view')?.dataset.draws ?? 0));
  await sleep(2500);
  const start = await draws();
  const shown = await tab.evaluate(() => document.querySelectorAll('.graph-node').length);
  await sleep(reads * 2000);
  const still = await draws();
  change = true;
  await sleep(reads * 2000 + 500);
  const after = await draws();
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))] ?? NaN;
    return `n=${s.length} median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${s.at(-1)?.toFixed(2)} ms`;
  };
  console.log(`graph: ${nodes.filter((n) => n.kind === 'pane').length} panes here, ${nodes.length} nodes, ${edges.length} edges; ${machines.length * 30} panes merged in from other machines; ${shown} nodes drawn`);
  console.log(`merge (read + merge of the other machines): ${stats(await marks('qv-graph-merge'))}`);
  console.log(`layout: ${stats(await marks('qv-graph-layout'))}`);
  const drawn = await marks('qv-graph-draw');
  console.log(`first draw (every node made, fit): ${drawn[0]?.toFixed(2)} ms`);
  console.log(`redraw after one node changed (unchanged nodes keep their elements): ${stats(drawn.slice(1))}`);
  console.log(`unchanged graph: ${still - start} draws over ${reads} reads (want 0)`);
  console.log(`changed graph: ${after - still} draws over ${reads} reads (want about ${reads})`);
  if (still !== start || after - still < reads - 1) code = 1;
} finally {
  await browser.close();
  server.close();
}
process.exit(code);
