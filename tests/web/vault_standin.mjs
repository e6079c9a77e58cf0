// A stand-in for the share's vault routes over a folder, in the forms the
// share answers (the vault file API, read tokens, the change stream, the
// operations), serving the built vault page: for timing the page on vaults
// too large to make through a share in a test. The share's own answers are
// checked against these forms by tests/web/vault_e2e.mjs.

import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { serveDistFile } from './dist_files.mjs';

const sha = (b) => createHash('sha256').update(b).digest('hex');

// `catalog`: the community plugins the plugin route lists (none: it answers
// as the share does without the internet, 502).
export function vaultStandin({ dist, vault, config = {}, catalog = null }) {
  const token = randomBytes(16).toString('hex');
  const listeners = new Set();
  let seq = 0;
  const send = (res, status, body, headers = {}) => {
    res.writeHead(status, { 'content-type': 'application/json;charset=utf-8', 'cache-control': 'no-store', ...headers });
    res.end(JSON.stringify(body) + '\n');
  };
  const safe = (p) => {
    const parts = p.replace(/\\/g, '/').replace(/^\/+|\/+$/g, '').split('/');
    if (!parts.length || parts.some((s) => !s || s === '.' || s === '..') || parts[0] === '.qv') return null;
    return join(vault, ...parts);
  };
  const entry = (rel, st) => ({ path: rel, folder: st.isDirectory(), ctime: Math.floor(st.birthtimeMs || st.mtimeMs), mtime: Math.floor(st.mtimeMs), size: st.size });
  const walk = (dir, rel, out) => {
    for (const d of readdirSync(dir, { withFileTypes: true })) {
      if (d.name === '.qv' || d.isSymbolicLink()) continue;
      const r = rel ? `${rel}/${d.name}` : d.name;
      const st = statSync(join(dir, d.name));
      out.push(entry(r, st));
      if (d.isDirectory()) walk(join(dir, d.name), r, out);
    }
    return out;
  };
  // The snapshot as the share makes it, kept until something changes (the
  // share walks the disk each time; this stand-in answers the page's timing).
  const snapshots = {};
  const byBytes = (a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path));
  const snapshot = (text, after) => {
    const all = walk(vault, '', []).sort(byBytes);
    // with texts, a page as the share makes it: the entries after `after`,
    // up to the first text that would pass the budget
    const entries = [];
    let budget = 6291456;
    for (const e of all) {
      if (text && Buffer.compare(Buffer.from(e.path), Buffer.from(after)) <= 0) continue;
      if (!e.folder && e.path.toLowerCase().endsWith('.md') && e.size <= 1052672) {
        const b = readFileSync(join(vault, e.path));
        e.sha256 = sha(b);
        if (text && b.length <= 262144 && b.length) {
          if (b.length > budget) break;
          e.text = b.toString('utf8');
          budget -= b.length;
        }
      }
      entries.push(e);
    }
    return { scope: '', entries: entries.length ? entries : null, at: Date.now() };
  };
  const changed = (kind, rel, client) => {
    for (const k of Object.keys(snapshots)) delete snapshots[k];
    const st = kind === 'delete' ? null : statSync(join(vault, rel));
    const data = [{ kind, entry: st ? entry(rel, st) : { path: rel, folder: false, ctime: 0, mtime: 0, size: 0 }, ...(client ? { client } : {}) }];
    seq++;
    for (const res of listeners) res.write(`event: changes\nid: ${seq}\ndata: ${JSON.stringify(data)}\n\n`);
  };
  const body = (req) => new Promise((r) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => r(Buffer.concat(chunks)));
  });

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const path = url.pathname;
    if (path === '/vault') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      const values = { actions: ['goto-window'], vault: true, ...config };
      for (const k of ['scope', 'theme', 'note']) if (url.searchParams.get(k)) values[k] = url.searchParams.get(k);
      if (url.searchParams.get('mobile') === '1') values.mobile = true;
      return res.end(readFileSync(join(dist, 'vault.html'), 'utf8').replace('"__QUORVEL_CONFIG__"', JSON.stringify(values)));
    }
    if (path === '/api/docs/vault') return send(res, 200, { name: 'bench', scope: '', layout: 1, readToken: token, maxNote: 1048576, maxFile: 20971520, settings: { showBriefs: false } });
    if (path === '/api/docs/vault/snapshot') {
      const text = url.searchParams.get('text') === '1';
      const after = url.searchParams.get('after') ?? '';
      const key = text ? `text\n${after}` : 'plain';
      snapshots[key] ??= JSON.stringify(snapshot(text, after));
      res.writeHead(200, { 'content-type': 'application/json;charset=utf-8', 'cache-control': 'no-store' });
      return res.end(snapshots[key]);
    }
    if (path === '/api/docs/vault/stream') {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      res.write(`event: hello\nid: 0\ndata: {"every":2000,"scope":""}\n\n`);
      listeners.add(res);
      req.on('close', () => listeners.delete(res));
      return;
    }
    if (path.startsWith('/api/docs/vault/file/')) {
      const rel = decodeURIComponent(path.slice('/api/docs/vault/file/'.length)).replace(/^\/+|\/+$/g, '');
      const file = safe(rel);
      if (!file) return send(res, 400, { error: 'not a path in the vault' });
      if (req.method === 'GET') {
        if (!existsSync(file) || !statSync(file).isFile()) return send(res, 404, { error: 'no such file' });
        const b = readFileSync(file);
        const tag = `"${sha(b)}"`;
        if (req.headers['if-none-match'] === tag) {
          res.writeHead(304);
          return res.end();
        }
        res.writeHead(200, { etag: tag, 'content-type': rel.endsWith('.png') ? 'image/png' : 'text/plain; charset=utf-8', 'content-security-policy': 'sandbox', 'cache-control': 'private, no-cache' });
        return res.end(b);
      }
      const data = await body(req);
      const current = existsSync(file) ? readFileSync(file) : null;
      const match = (req.headers['if-match'] ?? '').trim().replace(/^W\//, '').replace(/^"|"$/g, '');
      if (match && match !== '*' && (!current || sha(current) !== match)) return send(res, 412, { error: 'changed on the machine', sha256: sha(current ?? '') }, { etag: `"${sha(current ?? '')}"` });
      const next = req.method === 'POST' && url.searchParams.get('append') === '1' && current ? Buffer.concat([current, data]) : data;
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, next);
      changed(current ? 'modify' : 'create', rel, req.headers['x-vault-client']);
      return send(res, 200, entry(rel, statSync(file)), { etag: `"${sha(next)}"` });
    }
    if (path === '/api/docs/vault/rename' || path === '/api/docs/vault/trash') {
      const b = JSON.parse((await body(req)).toString() || '{}');
      if (path.endsWith('/trash')) {
        const from = safe(b.path);
        const to = join(vault, '.trash', b.path);
        mkdirSync(dirname(to), { recursive: true });
        renameSync(from, to);
        changed('delete', b.path, req.headers['x-vault-client']);
        return send(res, 200, { ok: true });
      }
      const from = safe(b.from);
      const to = safe(b.to);
      if (!from || !to) return send(res, 400, { error: 'not a path in the vault' });
      if (existsSync(to)) return send(res, 409, { error: 'something is there already' });
      mkdirSync(dirname(to), { recursive: true });
      renameSync(from, to);
      changed('delete', b.from, req.headers['x-vault-client']);
      changed('create', b.to, req.headers['x-vault-client']);
      return send(res, 200, { ok: true });
    }
    if (path === '/api/docs/vault/plugins') {
      const dir = join(vault, '.obsidian', 'plugins');
      const installed = () => {
        const out = {};
        for (const d of existsSync(dir) ? readdirSync(dir) : []) {
          try {
            const m = JSON.parse(readFileSync(join(dir, d, 'manifest.json'), 'utf8'));
            if (m.id) out[m.id] = m;
          } catch {
            // no manifest
          }
        }
        return out;
      };
      if (req.method === 'GET') return catalog ? send(res, 200, { plugins: catalog, installed: installed(), at: Date.now() }) : send(res, 502, { error: 'the plugin catalog: no network here' });
      if (req.method === 'POST') {
        const b = JSON.parse((await body(req)).toString() || '{}');
        const p = (catalog ?? []).find((x) => x.id === b.id && x.repo === b.repo);
        if (!p) return send(res, 502, { error: `${b.repo}: no release whose manifest.json is plugin "${b.id}"'s` });
        const manifest = { id: p.id, name: p.name, version: '1.0.0', description: p.description, author: p.author };
        mkdirSync(join(dir, p.id), { recursive: true });
        writeFileSync(join(dir, p.id, 'manifest.json'), JSON.stringify(manifest));
        writeFileSync(join(dir, p.id, 'main.js'), '// a plugin of the note app\n');
        return send(res, 200, { ok: true, manifest });
      }
      if (req.method === 'DELETE') {
        const id = url.searchParams.get('id') ?? '';
        if (!/^[a-z0-9][a-z0-9._-]{0,99}$/.test(id)) return send(res, 400, { error: 'not a plugin id' });
        rmSync(join(dir, id), { recursive: true, force: true });
        return send(res, 200, { ok: true });
      }
      return send(res, 405, { error: 'method not allowed' });
    }
    if (path.startsWith('/api/docs/vault/')) return send(res, 404, { error: 'no such route' });
    if (!serveDistFile(res, dist, path)) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  return {
    server,
    token,
    listen: () =>
      new Promise((r) => {
        snapshots.plain = JSON.stringify(snapshot(false, ''));
        server.listen(0, '127.0.0.1', () => r(server.address().port));
      }),
    close: () => {
      for (const l of listeners) l.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

// A vault of `notes` notes in `folders` folders: a few lines each, tags and
// links between them, one picture.
export function makeVault(dir, { notes = 10000, folders = 200 } = {}) {
  rmSync(dir, { recursive: true, force: true });
  for (let f = 0; f < folders; f++) mkdirSync(join(dir, `folder ${String(f).padStart(3, '0')}`), { recursive: true });
  for (let i = 0; i < notes; i++) {
    const f = i % folders;
    const text = `# Note ${i}\n\nSome words about topic ${i % 97} and the budget of ${i}. #tag${i % 13} #area/part${i % 5}\n\n- a link to [[Note ${(i * 7) % notes}]]\n- and one to [[Note ${(i + 1) % notes}|the next]]\n\n> [!note] Remember\n> the plan for ${i}\n`;
    writeFileSync(join(dir, `folder ${String(f).padStart(3, '0')}`, `Note ${i}.md`), text);
  }
}
