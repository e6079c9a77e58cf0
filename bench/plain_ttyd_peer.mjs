// The first visit's peer without a share: a plain xterm.js page (the dist
// that writePlainXtermDist makes) from a small static server, its /token and
// its socket going straight to our ttyd, which runs tmux on a private server.
//
// Our ttyd answers nothing without its secret header, which a browser cannot
// send; so the static server hands /token and the socket's upgrade to ttyd
// with the header added and then only copies bytes both ways (one loopback
// hop, with no parsing of the socket's frames). ttyd keeps its check.

import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { connect, createServer as netServer } from 'node:net';
import { extname, join, resolve } from 'node:path';
import { constants, gzipSync } from 'node:zlib';

const SECRET_HEADER = 'X-Quorvel-Ttyd-Secret';
const SECRET_VARIABLE = 'QUORVEL_TTYD_SECRET';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'application/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A free loopback port, asked of the kernel.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = netServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The body in the coding the browser takes, as a static server with
// precompressed files picks it: zstd, then gzip, then none.
function pick(file, accept) {
  const takes = (c) => new RegExp(`(^|[ ,])${c}($|[ ,;])`).test(accept ?? '');
  if (takes('zstd') && file.zst) return { body: file.zst, coding: 'zstd' };
  if (takes('gzip') && file.gz) return { body: file.gz, coding: 'gzip' };
  return { body: file.raw, coding: '' };
}

function zstdSync(body) {
  const run = spawnSync('zstd', ['-19', '-q', '-c', '--no-check', `--stream-size=${body.length}`], { input: body });
  if (run.status !== 0) throw new Error(`zstd: ${run.stderr}`);
  return run.stdout;
}

export class PlainTtydPeer {
  // bin: our built programs (ttyd); dist: the plain page's folder; dir: a
  // temporary folder for its home, tmux server and log.
  constructor({ bin, dist, dir, session = 'work' }) {
    this.bin = resolve(bin);
    this.dist = dist;
    this.home = join(dir, 'home');
    this.tmuxDir = join(dir, 'tmux');
    this.logPath = join(dir, 'ttyd.log');
    this.session = session;
    this.secret = randomBytes(16).toString('hex');
    this.sockets = new Set();
  }

  env() {
    const env = { ...process.env };
    for (const k of ['TMUX', 'TMUX_PANE', 'ENV', 'BASH_ENV', 'ZDOTDIR']) delete env[k];
    return { ...env, HOME: this.home, TMUX_TMPDIR: this.tmuxDir, SHELL: '/bin/sh', [SECRET_VARIABLE]: this.secret };
  }

  // The files the server gives, each in its codings: the page's HTML is
  // compressed here as the assets were by the dist's writer.
  load() {
    const html = readFileSync(join(this.dist, 'terminal.html'));
    const file = (raw, gz, zst, type) => ({ raw, gz, zst, type });
    this.page = file(html, gzipSync(html, { level: constants.Z_BEST_COMPRESSION }), zstdSync(html), TYPES['.html']);
    this.assets = new Map();
    for (const name of ['xterm.js', 'xterm.css']) {
      const at = join(this.dist, 'assets', name);
      this.assets.set(`/assets/${name}`, file(readFileSync(at), readFileSync(at + '.gz'), readFileSync(at + '.zst'), TYPES[extname(name)]));
    }
  }

  async start(deadlineMs = 30000) {
    mkdirSync(this.home, { recursive: true });
    mkdirSync(this.tmuxDir, { recursive: true });
    for (const f of ['.profile', '.tmux.conf']) writeFileSync(join(this.home, f), '', { flag: 'a' });
    this.load();
    // the session the page attaches to, as the share's is: made before
    this.tmux('new-session', '-d', '-s', this.session, '-x', '200', '-y', '50');
    this.ttydPort = await freePort();
    const out = openSync(this.logPath, 'w');
    this.ttyd = spawn(join(this.bin, 'ttyd'), ['-i', '127.0.0.1', '-p', String(this.ttydPort), '-W', '-O', '-P', '10', 'tmux', 'attach-session', '-t', `=${this.session}`], {
      env: this.env(),
      cwd: this.home,
      stdio: ['ignore', out, out],
    });
    closeSync(out);
    this.server = createServer((req, res) => this.serve(req, res));
    this.server.on('upgrade', (req, socket, head) => this.upgrade(req, socket, head));
    this.server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    this.port = this.server.address().port;
    for (const end = Date.now() + deadlineMs; Date.now() < end; await sleep(50)) {
      if (this.ttyd.exitCode !== null) throw new Error(`ttyd ended: ${readFileSync(this.logPath, 'utf8')}`);
      const up = await fetch(`http://127.0.0.1:${this.ttydPort}/token`, { headers: { [SECRET_HEADER]: this.secret } }).then((r) => r.ok).catch(() => false);
      if (up) return;
    }
    throw new Error('ttyd did not start');
  }

  serve(req, res) {
    const path = new URL(req.url, 'http://peer').pathname;
    if (path === '/token') return this.forward(req, res);
    const file = this.assets.get(path) ?? (path.startsWith('/assets/') ? null : this.page);
    if (!file || req.method !== 'GET') {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('not found\n');
    }
    const { body, coding } = pick(file, req.headers['accept-encoding']);
    const headers = { 'content-type': file.type, 'content-length': body.length, vary: 'Accept-Encoding' };
    if (coding) headers['content-encoding'] = coding;
    res.writeHead(200, headers);
    res.end(body);
  }

  forward(req, res) {
    const up = httpRequest(
      { host: '127.0.0.1', port: this.ttydPort, method: req.method, path: req.url, headers: { ...req.headers, [SECRET_HEADER]: this.secret } },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    up.on('error', () => res.destroy());
    req.pipe(up);
  }

  // The upgrade as the browser asked it, with the secret added and its
  // origin (checked to be this server's) made ttyd's own; then bytes.
  upgrade(req, socket, head) {
    if (req.headers.origin !== `http://127.0.0.1:${this.port}`) return socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    const up = connect(this.ttydPort, '127.0.0.1');
    up.setNoDelay(true);
    socket.setNoDelay(true);
    this.sockets.add(up);
    up.on('close', () => this.sockets.delete(up));
    const lines = [`${req.method} ${req.url} HTTP/${req.httpVersion}`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      const [name, value] = [req.rawHeaders[i], req.rawHeaders[i + 1]];
      lines.push(`${name}: ${name.toLowerCase() === 'origin' ? `http://127.0.0.1:${this.ttydPort}` : value}`);
    }
    lines.push(`${SECRET_HEADER}: ${this.secret}`, '', '');
    up.write(lines.join('\r\n'));
    if (head.length) up.write(head);
    up.pipe(socket);
    socket.pipe(up);
    const end = () => {
      up.destroy();
      socket.destroy();
    };
    up.on('error', end);
    socket.on('error', end);
    up.on('close', end);
    socket.on('close', end);
  }

  tmux(...args) {
    const r = spawnSync('tmux', args, { env: this.env(), encoding: 'utf8', timeout: 10000, cwd: this.home });
    return { ok: r.status === 0, out: (r.stdout ?? '').trim() };
  }

  async stop() {
    for (const s of this.sockets) s.destroy();
    await new Promise((r) => (this.server ? this.server.close(r) : r()));
    if (this.ttyd && this.ttyd.exitCode === null && this.ttyd.signalCode === null) {
      const gone = new Promise((r) => this.ttyd.once('exit', r));
      this.ttyd.kill('SIGTERM');
      await Promise.race([gone, sleep(5000)]);
      if (this.ttyd.exitCode === null && this.ttyd.signalCode === null) this.ttyd.kill('SIGKILL');
    }
    this.tmux('kill-server');
  }
}
