// Records the answers the chat and documents views read from a real share
// (qv-dev on a private tmux server, the stand-in Claude, real files) into
// tests/web/fixtures/chat_docs.json, which the fixture test serves. With
// --check it records afresh and fails when an answer's form (its keys and
// the types of their values) differs from the kept file, so the fixtures
// cannot drift from the share.
//
// Usage: node tests/web/chat_docs_record.mjs --bin build/bin [--check]

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Share } from './share_process.mjs';
import { sleep } from './checks.mjs';

const args = process.argv.slice(2);
const bin = args[args.indexOf('--bin') + 1];
const checking = args.includes('--check');
const root = new URL('../../', import.meta.url).pathname;
const kept = join(root, 'tests/web/fixtures/chat_docs.json');

const tmp = mkdtempSync(join(tmpdir(), 'qv-chat-docs-record-'));
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME, { recursive: true });
const work = join(tmp, 'work');
mkdirSync(work, { recursive: true });

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

export async function record(share, { work: dir, config }) {
  const out = {};
  const get = async (path) => {
    const a = await share.api('GET', path);
    return { status: a.status, body: a.json };
  };
  const call = async (method, path, body, headers = {}) => {
    const res = await fetch(`http://127.0.0.1:${share.port}${path}`, {
      method,
      headers: { 'x-quorvel-token': share.token, ...(body === undefined ? {} : { 'content-type': 'application/json' }), ...headers },
      body: body === undefined ? undefined : typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // not JSON
    }
    const h = {};
    for (const k of ['content-type', 'content-disposition', 'x-content-type-options', 'content-security-policy']) if (res.headers.get(k)) h[k] = res.headers.get(k);
    return { status: res.status, body: json, headers: h };
  };
  const until = async (fn, ms = 20000) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
      const v = await fn();
      if (v) return v;
    }
    throw new Error('timed out');
  };

  share.announce();
  const conversation = '8c1b7d2e-1111-4a2b-9c3d-0123456789ab';
  const pane = share.claude({ work: dir, config, conversation });
  out.pane = pane;
  const agents = await until(async () => {
    const a = await get('/api/agents');
    const p = a.body?.panes?.find((x) => x.id === pane);
    return p?.agent === 'claude' && p.state === 'idle' ? a : null;
  });
  out.version = (await get('/api/version')).body;
  out.agents = agents.body;
  const w = agents.body.panes.find((x) => x.id === pane).window;
  out.panes = (await get(`/api/panes?session=work&window=${w}`)).body;
  out.windowIndex = w;

  // chat: a message delivered, one refused over typed text, the snapshot, a block
  // The stand-in writes its transcript before its screen catches up: each
  // step waits for the box to show what the next one expects.
  const box = (want) => until(async () => share.tmux('capture-pane', '-p', '-t', pane).out.split('\n').includes(want) || null);
  out.send = await call('POST', `/api/chat/send?pane=${encodeURIComponent(pane)}`, { text: '[qv] hello there', mode: 'send' });
  await box('\u276f');
  share.tmux('send-keys', '-t', pane, '-l', '--', 'half typed');
  await box('\u276f half typed');
  out.busy = await call('POST', `/api/chat/send?pane=${encodeURIComponent(pane)}`, { text: '[qv] second', mode: 'send' });
  share.tmux('send-keys', '-t', pane, 'C-u');
  await box('\u276f');
  out.typeOnly = await call('POST', `/api/chat/send?pane=${encodeURIComponent(pane)}`, { text: '[qv] typed only', mode: 'type_only' });
  share.tmux('send-keys', '-t', pane, 'C-u');
  out.tooLong = await call('POST', `/api/chat/send?pane=${encodeURIComponent(pane)}`, { text: 'x'.repeat(16001), mode: 'send' });
  out.snapshot = await until(async () => {
    const a = await get(`/api/chat?pane=${encodeURIComponent(pane)}&tail=40`);
    return a.body?.messages?.length >= 2 ? a.body : null;
  });
  const assistant = out.snapshot.messages.find((m) => m.role === 'assistant');
  out.block = (await get(`/api/chat/block?pane=${encodeURIComponent(pane)}&id=${encodeURIComponent(assistant.id)}&i=0`)).body;
  out.badPane = await call('GET', '/api/chat?pane=nope&tail=1');

  // documents
  out.docCreated = await call('POST', '/api/docs', { content: '# Release plan\n\nShip on Friday. See [[Notes]].\n\n#release\n', title: 'Release plan', session: 'work', folder: 'plans' });
  out.notesCreated = await call('POST', '/api/docs', { content: '# Notes\n\nLinks back to [[Release plan]].\n', title: 'Notes', session: 'work', folder: '' });
  out.folderMade = await call('POST', '/api/docs/folders', { path: 'plans/2026' });
  const id = out.docCreated.body.id;
  out.docList = (await get('/api/docs')).body;
  out.doc = (await get(`/api/docs/${id}`)).body;
  out.links = (await get(`/api/docs/${id}/links`)).body;
  out.put = await call('PUT', `/api/docs/${id}`, { content: '# Release plan\n\nShip on Friday.\n' }, { 'if-match': `"${out.doc.version}"` });
  out.conflict = await call('PUT', `/api/docs/${id}`, { content: '# Release plan\n\nmine\n' }, { 'if-match': `"${out.doc.version}"` });
  out.raw = await call('GET', `/api/docs/${id}?raw=1`);
  out.noDoc = await call('GET', '/api/docs/000000000000000000000000');

  // a pane's files
  writeFileSync(join(dir, 'notes.md'), '# Notes from the pane\n\n- one\n- two\n');
  writeFileSync(join(dir, 'main.go'), 'package main\n\nfunc main() {\n\tprintln("hi")\n}\n');
  writeFileSync(join(dir, 'dot.png'), PNG);
  writeFileSync(join(dir, '.env'), 'TOKEN=not-a-real-one\n');
  writeFileSync(join(dir, 'big.txt'), 'y'.repeat(1024 * 1024 + 10));
  const read = (p) => call('GET', `/api/files/read?pane=${encodeURIComponent(pane)}&path=${encodeURIComponent(p)}`);
  out.files = {
    markdown: await read('notes.md'),
    text: await read('main.go'),
    image: await read('dot.png'),
    secret: await read('.env'),
    large: await read('big.txt'),
    missing: await read('nothing-here.txt'),
    outside: await read('/etc/hostname'),
  };
  out.keep = await call('POST', '/api/docs', { fromFile: { pane, path: join(dir, 'notes.md') } });

  // uploads, and how a stored one is served
  out.upload = await call('POST', '/api/upload?name=dot.png', PNG, { 'content-type': 'image/png' });
  out.uploadHtml = await call('POST', '/api/upload?name=page.html', '<html><script>parent.x=1</script></html>', { 'content-type': 'text/html' });
  out.uploadSvg = await call('POST', '/api/upload?name=pic.svg', '<svg xmlns="http://www.w3.org/2000/svg"><script>1</script></svg>', { 'content-type': 'image/svg+xml' });
  const served = async (r) => (r.body?.path ? call('GET', `/api/uploads/file?path=${encodeURIComponent(r.body.path.slice(r.body.path.indexOf('/uploads/') + 9))}&inline=1`) : null);
  out.served = { png: await served(out.upload), html: await served(out.uploadHtml), svg: await served(out.uploadSvg) };
  for (const s of Object.values(out.served)) if (s) s.body = null;
  return out;
}

// The form of an answer: keys and value types, arrays by their first item.
export function form(v) {
  if (Array.isArray(v)) return v.length ? [form(v[0])] : [];
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, form(v[k])]));
  return v === null ? 'null' : typeof v;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const share = new Share({ bin, dist: join(root, 'web/dist'), dir: tmp, token: 'rec' + Math.random().toString(16).slice(2) });
  let code = 0;
  try {
    await share.start();
    const got = await record(share, { work, config: join(process.env.HOME, '.claude') });
    if (checking) {
      const old = JSON.parse(readFileSync(kept, 'utf8'));
      // what varies from run to run: the answers' forms must match
      const drift = [];
      const walk = (a, b, at) => {
        if (JSON.stringify(a) === JSON.stringify(b)) return;
        if (a && b && typeof a === 'object' && typeof b === 'object' && !Array.isArray(a)) {
          for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) walk(a[k], b[k], `${at}.${k}`);
        } else drift.push(`${at}: kept ${JSON.stringify(a)} now ${JSON.stringify(b)}`);
      };
      for (const k of ['send', 'busy', 'typeOnly', 'tooLong', 'snapshot', 'block', 'docList', 'doc', 'links', 'put', 'conflict', 'files', 'upload', 'keep']) walk(form(old[k]), form(got[k]), k);
      for (const [k, s] of Object.entries(got.served)) walk(old.served[k]?.headers, s?.headers, `served.${k}`);
      console.log(drift.length ? `the share's answers changed form:\n${drift.join('\n')}` : 'ok   the kept answers have the share\'s forms');
      code = drift.length ? 1 : 0;
    } else {
      mkdirSync(join(root, 'tests/web/fixtures'), { recursive: true });
      writeFileSync(kept, JSON.stringify(got, null, 1) + '\n');
      console.log(`recorded into ${kept}`);
    }
  } catch (e) {
    console.log(`FAIL recording: ${e?.stack ?? e}\n${share.log()}`);
    code = 1;
  } finally {
    await share.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(code);
}
