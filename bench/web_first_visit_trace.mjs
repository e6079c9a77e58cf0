// Where a first visit's time goes on the page's main thread, from the
// navigation's start to the shell's prompt: a Chromium performance trace of
// each visit (Debian's chromium), our terminal page on a share beside the
// plain xterm.js page whose socket goes straight to our ttyd, at one size,
// several visits each. For each page: the main thread's busy and idle time
// before the prompt, its work by kind (self time: script evaluated per file,
// compiling, parsing the HTML, style, layout, paint, GC, ...), and the idle
// gaps (what the thread waited for: the network, a timer, a frame).
//
//   node bench/web_first_visit_trace.mjs --bin build/bin [--dist web/dist]
//        [--before <another built dist> [--before-bin <its programs>]]
//        [--size 1440x900|390x844] [--runs 5] [--tasks] [--functions]
//
// --tasks also prints each top-level task of the last visit of each page
// (with the style and layout script forced, and for the longer ones the
// functions under them);
// --functions the JavaScript's own time by function (from the trace's samples),
// with --inclusive the time under each function. SAVE_TRACE=<prefix> keeps
// each visit's trace as <prefix>-<port>.json (for chrome://tracing).

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Share } from '../tests/web/share_process.mjs';
import { PlainTtydPeer } from './plain_ttyd_peer.mjs';
import { DESKTOP, launch, PHONE, PROMPT_SEEN, writePlainXtermDist } from '../tests/web/first_visit.mjs';
import { sleep } from '../tests/web/checks.mjs';

const root = new URL('../', import.meta.url).pathname;
const argv = process.argv.slice(2);
const arg = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt);
const bin = arg('--bin');
if (!bin) {
  console.error('usage: web_first_visit_trace.mjs --bin <build/bin> [--dist web/dist] [--size 1440x900|390x844] [--runs 5] [--tasks]');
  process.exit(2);
}
const runs = Number(arg('--runs', 5));
const size = arg('--size', '1440x900') === '390x844' ? PHONE : DESKTOP;

const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'v8.execute',
  'v8',
  'blink.user_timing',
  'loading',
  'toplevel',
  'netlog',
  'disabled-by-default-v8.gc',
  'disabled-by-default-v8.cpu_profiler',
  'disabled-by-default-devtools.timeline.stack',
].join(',');

// The kind a trace event's own time is counted under; script and its
// compiling by file.
function kind(e) {
  const d = e.args?.data ?? {};
  const file = (u) => (u ? u.replace(/^https?:\/\/[^/]+/, '').replace(/-[\w-]{8}\.js$/, '.js') || '(page)' : '');
  switch (e.name) {
    case 'EvaluateScript':
    case 'v8.evaluateModule':
      return `script ${file(d.url ?? e.args?.fileName)}`;
    case 'v8.compile':
    case 'v8.compileModule':
    case 'V8.CompileCode':
    case 'v8.parseOnBackground':
      return `compile ${file(d.url ?? e.args?.fileName)}`;
    case 'FunctionCall':
      return `script ${file(d.url)}`;
    case 'ParseHTML':
      return 'parse HTML';
    case 'UpdateLayoutTree':
    case 'ScheduleStyleRecalculation':
    case 'ParseAuthorStyleSheet':
      return 'style';
    case 'Layout':
      return 'layout';
    case 'PrePaint':
    case 'Paint':
    case 'PaintImage':
    case 'Layerize':
    case 'UpdateLayer':
    case 'Commit':
    case 'CompositeLayers':
      return 'paint';
    case 'MinorGC':
    case 'MajorGC':
    case 'V8.GC_SCAVENGER':
    case 'V8.GCScavenger':
    case 'V8.GC_MARK_COMPACTOR':
    case 'BlinkGC.AtomicPhase':
      return 'GC';
    default:
      return null;
  }
}

// The page's main thread: the renderer thread that carries our prompt mark.
function mainThread(events) {
  const mark = events.find((e) => e.name === 'qv-prompt');
  if (!mark) return null;
  return { pid: mark.pid, tid: mark.tid, prompt: mark.ts, since: mark.args.data.startTime };
}

// Self time by kind, from nested complete events (ph X) and B/E pairs.
function analyse(events) {
  const main = mainThread(events);
  if (!main) return null;
  const mine = events.filter((e) => e.pid === main.pid && e.tid === main.tid && (e.ph === 'X' || e.ph === 'B' || e.ph === 'E' || e.ph === 'R' || e.ph === 'I' || e.ph === 'n'));
  // the navigation's start: the mark's own time is after it
  const t0 = main.prompt - main.since * 1000;
  const t1 = main.prompt;
  // complete events from B/E pairs
  const spans = [];
  const open = [];
  for (const e of [...mine].sort((a, b) => a.ts - b.ts)) {
    if (e.ph === 'X') spans.push({ name: e.name, ts: e.ts, end: e.ts + (e.dur ?? 0), e });
    else if (e.ph === 'B') open.push(e);
    else if (e.ph === 'E') {
      const b = open.pop();
      if (b) spans.push({ name: b.name, ts: b.ts, end: e.ts, e: { ...b, args: { ...b.args, ...e.args } } });
    }
  }
  const inWindow = spans.filter((s) => s.end > t0 && s.ts < t1);
  // top-level tasks: the thread's busy time
  const tasks = inWindow.filter((s) => s.name === 'ThreadControllerImpl::RunTask' || s.name === 'RunTask');
  tasks.sort((a, b) => a.ts - b.ts);
  const tops = [];
  for (const t of tasks) if (!tops.length || t.ts >= tops.at(-1).end) tops.push(t);
  const clip = (s) => Math.max(0, Math.min(s.end, t1) - Math.max(s.ts, t0));
  const busy = tops.reduce((n, t) => n + clip(t), 0);
  // self time by kind: each kinded span's time less its kinded children's
  const kinded = inWindow.filter((s) => kind(s.e)).sort((a, b) => a.ts - b.ts || b.end - a.end);
  const self = new Map();
  const stack = [];
  const add = (k, us) => self.set(k, (self.get(k) ?? 0) + us);
  for (const s of kinded) {
    while (stack.length && stack.at(-1).end <= s.ts) stack.pop();
    const parent = stack.at(-1);
    const t = clip(s);
    add(kind(s.e), t);
    if (parent) add(kind(parent.e), -t);
    stack.push(s);
  }
  const counted = [...self.values()].reduce((a, b) => a + b, 0);
  self.set('other work', busy - counted);
  // idle gaps longer than 1 ms, and what ran right after each
  const gaps = [];
  let at = t0;
  for (const t of tops) {
    if (t.ts - at > 1000) gaps.push({ from: at - t0, ms: (t.ts - at) / 1000, next: describe(t, inWindow) });
    at = Math.max(at, t.end);
  }
  const functions = profiled(events, main, t0, t1);
  // a task's own functions: what ran under it, by the time under each
  const under = (t) => [...profiled(events, main, t.ts, t.end, true)].filter(([k]) => !/^\((root|program|idle)\)/.test(k)).sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, us]) => `${k.replace(/ \/assets\//, ' ')} ${(us / 1000).toFixed(1)}`).join('; ');
  return { functions, prompt: (t1 - t0) / 1000, busy: busy / 1000, idle: (t1 - t0 - busy) / 1000, self, gaps, tops: tops.map((t) => ({ at: (t.ts - t0) / 1000, ms: clip(t) / 1000, what: describe(t, inWindow), under: clip(t) > 3000 && argv.includes('--tasks') ? under(t) : '' })) };
}

// The JavaScript samples of the main thread's profile between t0 and t1: self
// time by function (name, file and line), the largest first.
function profiled(events, main, t0, t1, inclusive = argv.includes('--inclusive')) {
  const ids = new Set(events.filter((e) => e.name === 'Profile' && e.pid === main.pid && e.tid === main.tid).map((e) => e.id));
  const nodes = new Map();
  let ts = null;
  const self = new Map();
  for (const e of events.filter((x) => x.name === 'Profile' && ids.has(x.id))) ts = e.args.data.startTime;
  for (const e of events.filter((x) => x.name === 'ProfileChunk' && ids.has(x.id)).sort((a, b) => a.ts - b.ts)) {
    const d = e.args.data;
    for (const n of d.cpuProfile?.nodes ?? []) nodes.set(n.id, n);
    // a node names its parent; the profile's own tree is by children
    for (const n of d.cpuProfile?.nodes ?? []) for (const c of n.children ?? []) if (nodes.get(c)) nodes.get(c).parent = n.id;
    const samples = d.cpuProfile?.samples ?? [];
    for (let i = 0; i < samples.length; i++) {
      const dt = d.timeDeltas?.[i] ?? 0;
      ts += dt;
      if (ts < t0 || ts > t1) continue;
      // each sample stands for the time to the next
      const next = d.timeDeltas?.[i + 1] ?? 100;
      // its own function, or with --inclusive every function on its stack once
      const seen = new Set();
      for (let n = nodes.get(samples[i]); n; n = inclusive ? nodes.get(n.parent) : null) {
        const f = n.callFrame ?? {};
        const where = f.url ? `${f.url.replace(/^https?:\/\/[^/]+/, '').replace(/-[\w-]{8}\.js$/, '.js')}:${(f.lineNumber ?? 0) + 1}` : '';
        const key = `${f.functionName || '(anonymous)'} ${where}`;
        if (seen.has(key)) continue;
        seen.add(key);
        self.set(key, (self.get(key) ?? 0) + next);
      }
    }
  }
  return self;
}

// What a task did: its largest kinded spans and events' names.
function describe(task, spans) {
  const inner = spans.filter((s) => s.ts >= task.ts && s.end <= task.end && s !== task && s.name !== 'ThreadControllerImpl::RunTask' && s.name !== 'RunTask');
  const names = [];
  // style and layout that script asked for before the frame would have done them
  const forced = new Map();
  for (const s of inner.filter((x) => (x.name === 'Layout' || x.name === 'UpdateLayoutTree') && (x.e.args?.beginData?.stackTrace ?? x.e.args?.data?.stackTrace)?.length)) {
    const st = s.e.args?.beginData?.stackTrace ?? s.e.args?.data?.stackTrace;
    const by = `${st[0].functionName || '(anonymous)'}@${(st[0].url ?? '').replace(/^.*\//, '').replace(/-[\w-]{8}\.js$/, '.js')}:${st[0].lineNumber + 1}`;
    const f = forced.get(by) ?? { n: 0, us: 0 };
    forced.set(by, { n: f.n + 1, us: f.us + s.end - s.ts });
  }
  for (const [by, f] of forced) names.push(`forced style/layout by ${by} x${f.n} ${(f.us / 1000).toFixed(1)}`);
  for (const s of inner.sort((a, b) => b.end - b.ts - (a.end - a.ts)).slice(0, 4)) {
    const d = s.e.args?.data ?? {};
    const extra = d.url ? ' ' + d.url.replace(/^https?:\/\/[^/]+/, '').slice(0, 40) : d.type ? ' ' + d.type : d.functionName ? ' ' + d.functionName : '';
    names.push(`${s.name}${extra} ${((s.end - s.ts) / 1000).toFixed(1)}`);
  }
  return names.join(', ');
}

async function traced(browser, url) {
  const ctx = await browser.newContext({ viewport: { width: size.width, height: size.height }, hasTouch: size.touch, isMobile: size.touch });
  await ctx.addInitScript(`(() => {
    const seen = ${PROMPT_SEEN.toString()};
    const watch = new MutationObserver(() => {
      if (!seen()) return;
      performance.mark('qv-prompt');
      window.__promptSeen = true;
      watch.disconnect();
    });
    watch.observe(document, { subtree: true, childList: true, characterData: true });
  })()`);
  const page = await ctx.newPage();
  await browser.startTracing(page, { categories: CATEGORIES.split(',') });
  await page.goto(url, { waitUntil: 'load' });
  for (const end = Date.now() + 20000; Date.now() < end; await sleep(50)) if (await page.evaluate(() => !!window.__promptSeen).catch(() => false)) break;
  await sleep(300);
  const buf = await browser.stopTracing();
  await ctx.close();
  const { traceEvents } = JSON.parse(buf.toString());
  if (process.env.SAVE_TRACE) writeFileSync(`${process.env.SAVE_TRACE}-${new URL(url).port}.json`, buf);
  return analyse(traceEvents);
}

const tmp = mkdtempSync(join(tmpdir(), 'qv-bench-first-visit-trace-'));
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME);
const plainDist = join(tmp, 'plain-dist');
writePlainXtermDist(plainDist);
const token = 'fv' + Math.random().toString(16).slice(2).padEnd(14, '0');
const peer = new PlainTtydPeer({ bin, dist: plainDist, dir: (mkdirSync(join(tmp, 'peer')), join(tmp, 'peer')) });
const share = new Share({ bin, dist: resolve(arg('--dist', join(root, 'web/dist'))), dir: (mkdirSync(join(tmp, 'ours')), join(tmp, 'ours')), token });
// another build (an older commit's front and programs), measured the same way
const before = arg('--before')
  ? new Share({ bin: resolve(arg('--before-bin', bin)), dist: resolve(arg('--before')), dir: (mkdirSync(join(tmp, 'before')), join(tmp, 'before')), token })
  : null;
let browser;
try {
  await peer.start();
  await share.start();
  await before?.start();
  browser = await launch();
  const pages = [
    { label: 'ttyd', url: () => `http://127.0.0.1:${peer.port}/s/work`, runs: [] },
    ...(before ? [{ label: 'before', url: () => `http://127.0.0.1:${before.port}/s/work?k=${token}`, runs: [] }] : []),
    { label: 'ours', url: () => `http://127.0.0.1:${share.port}/s/work?k=${token}`, runs: [] },
  ];
  // one visit of each to warm the share and the browser
  for (const p of pages) await traced(browser, p.url());
  for (let i = 0; i < runs; i++)
    for (const p of pages) {
      const r = await traced(browser, p.url());
      if (r) p.runs.push(r);
    }
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;
  console.log(`main thread from the navigation's start to the prompt, ${size.width}x${size.height}, median ms of ${runs} visits (self time by kind)`);
  const kinds = new Set();
  for (const p of pages) for (const r of p.runs) for (const k of r.self.keys()) kinds.add(k);
  const row = (name, f) => console.log(`${name.padEnd(34)} ${pages.map((p) => f(p).toFixed(1).padStart(8)).join('')}`);
  console.log(`${''.padEnd(34)} ${pages.map((p) => p.label.padStart(8)).join('')}`);
  row('prompt', (p) => med(p.runs.map((r) => r.prompt)));
  row('busy', (p) => med(p.runs.map((r) => r.busy)));
  row('idle', (p) => med(p.runs.map((r) => r.idle)));
  const order = [...kinds].sort((a, b) => Math.max(...pages.map((p) => med(p.runs.map((r) => r.self.get(b) ?? 0)))) - Math.max(...pages.map((p) => med(p.runs.map((r) => r.self.get(a) ?? 0)))));
  for (const k of order) row('  ' + k, (p) => med(p.runs.map((r) => (r.self.get(k) ?? 0) / 1000)));
  for (const p of pages) {
    const last = p.runs.at(-1);
    console.log(`${p.label}: idle gaps over 1 ms (last visit): ms after the start, length, what ran next`);
    for (const g of last.gaps) console.log(`  ${g.from / 1000 >= 0 ? (g.from / 1000).toFixed(1).padStart(6) : ''} ${g.ms.toFixed(1).padStart(6)}  ${g.next}`);
    if (argv.includes('--functions')) {
      console.log(`${p.label}: JavaScript self time by function, summed over the visits, ms a visit (top 40)`);
      const sum = new Map();
      for (const r of p.runs) for (const [k, us] of r.functions) sum.set(k, (sum.get(k) ?? 0) + us);
      for (const [k, us] of [...sum].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`  ${(us / 1000 / p.runs.length).toFixed(2).padStart(7)}  ${k}`);
    }
    if (argv.includes('--tasks')) {
      console.log(`${p.label}: tasks over 0.5 ms (last visit): ms after the start, length, what it did`);
      for (const t of last.tops.filter((t) => t.ms > 0.5)) console.log(`  ${t.at.toFixed(1).padStart(6)} ${t.ms.toFixed(1).padStart(6)}  ${t.what}${t.under ? `\n                 ${t.under}` : ''}`);
    }
  }
} finally {
  await browser?.close().catch(() => {});
  await share.stop().catch(() => {});
  await before?.stop().catch(() => {});
  await peer.stop().catch(() => {});
  rmSync(tmp, { recursive: true, force: true });
}
