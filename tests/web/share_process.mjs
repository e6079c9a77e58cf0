// A real share (`qv-dev __agent`) for the browser tests: a private home and
// tmux server, our ttyd, the built web front and a token.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, openSync, closeSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { sleep } from './checks.mjs';

// What a shell reads on start besides HOME's files, and the user's program
// folders: none of it reaches the shells a test starts.
const shellUnset = ['ENV', 'BASH_ENV', 'ZDOTDIR', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME',
  'CLAUDE_CONFIG_DIR', 'CODEX_HOME', 'PI_CODING_AGENT_DIR', 'KIMI_CODE_HOME', 'QWEN_HOME'];
const startupFiles = ['.profile', '.bashrc', '.bash_profile', '.bash_login', '.bash_logout', '.zshenv', '.zprofile', '.zshrc', '.zlogin', '.kshrc', '.mkshrc'];

export class Share {
  // bin: the folder of the built programs; dist: the built web front;
  // dir: a temporary folder this share may use as it likes.
  constructor({ bin, dist, dir, token, session = 'work' }) {
    // absolute: a restart's successor runs from another folder
    this.bin = resolve(bin);
    this.dist = resolve(dist);
    this.home = join(dir, 'home');
    this.tmuxDir = join(dir, 'tmux');
    // HOME of the share and its panes, and their folder: start-up files
    // that are empty, never the user's, and no checkout to write into.
    this.userHome = join(dir, 'user');
    this.logPath = join(dir, 'share.log');
    this.token = token;
    this.session = session;
    this.port = 0;
    this.child = null;
  }

  env() {
    const env = { ...process.env };
    for (const k of ['TMUX', 'TMUX_PANE', 'QUORVEL_TRACE', ...shellUnset]) delete env[k];
    return {
      ...env,
      HOME: this.userHome,
      QUORVEL_HOME: this.home,
      TMUX_TMPDIR: this.tmuxDir,
      QUORVEL_TTYD_BIN: join(this.bin, 'ttyd'),
      QUORVEL_DIST: this.dist,
      QUORVEL_SHELL: '/bin/sh',
      // pane shells start without the user's start-up files
      SHELL: '/bin/sh',
      QUORVEL_TOKEN: this.token,
    };
  }

  async start(deadlineMs = 30000) {
    mkdirSync(this.home, { recursive: true });
    mkdirSync(this.tmuxDir, { recursive: true });
    mkdirSync(this.userHome, { recursive: true });
    for (const f of startupFiles) writeFileSync(join(this.userHome, f), '', { flag: 'a' });
    const out = openSync(this.logPath, 'w');
    this.child = spawn(join(this.bin, 'qv-dev'), ['__agent', '--port', '0', '--mux', 'tmux', '--session', this.session], {
      env: this.env(),
      cwd: this.userHome,
      stdio: ['ignore', out, out],
    });
    closeSync(out);
    let exited = null;
    this.child.on('exit', (code, signal) => (exited = { code, signal }));
    const agents = join(this.home, 'agents');
    for (const end = Date.now() + deadlineMs; Date.now() < end; await sleep(50)) {
      if (exited) throw new Error(`the share ended (${JSON.stringify(exited)}): ${this.log()}`);
      if (!this.log().includes('  auth ')) continue;
      for (const f of readdirSync(agents)) {
        const rec = JSON.parse(readFileSync(join(agents, f), 'utf8'));
        if (rec.port) this.port = rec.port;
      }
      if (this.port) return;
    }
    throw new Error(`the share did not start: ${this.log()}`);
  }

  // agent.json, as `qv start` writes it: the hooks that agents in the panes
  // run find this share through it (without it they spool their events).
  announce() {
    const rec = { pid: this.child.pid, port: this.port, token: this.token, session: this.session, startedAt: Date.now() };
    writeFileSync(join(this.home, 'agent.json'), JSON.stringify(rec), { mode: 0o600 });
  }

  // A pane command running a stand-in Claude with its hooks going to this
  // share: the one with a real input box and transcripts under `config`
  // (bin/fakes/claude), or with `script` the one that takes a word a line
  // (tests/fakes/claude: prompt, stop, subagent, ...).
  claudeCommand({ config, conversation, script = false } = {}) {
    const bin = resolve(this.bin);
    const program = script ? new URL('../fakes/claude', import.meta.url).pathname : join(bin, 'fakes/claude');
    const extra = [config ? `CLAUDE_CONFIG_DIR=${config}` : '', conversation ? `FAKE_CLAUDE_SESSION=${conversation}` : ''].filter(Boolean).join(' ');
    return `exec env QV_BIN=${join(bin, 'qv-dev')} QUORVEL_HOME=${this.home} ${extra} ${program}`;
  }

  // `qv restart` as a user runs it on the machine (after announce()): the
  // share moves onto a new process on the same port with the same token. Its
  // output; the successor is this share from now on.
  restart() {
    const r = spawnSync(join(this.bin, 'qv-dev'), ['restart', '--yes'], {
      env: { ...this.env(), NO_COLOR: '1' },
      encoding: 'utf8',
      timeout: 120000,
    });
    return this.moved(r.status, `${r.stdout ?? ''}${r.stderr ?? ''}`);
  }

  // The same run beside the test, which goes on (types, watches) meanwhile;
  // settles with what restart() returns.
  restartBeside() {
    return new Promise((settle) => {
      const child = spawn(join(this.bin, 'qv-dev'), ['restart', '--yes'], { env: { ...this.env(), NO_COLOR: '1' } });
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (out += d));
      const timer = setTimeout(() => child.kill('SIGKILL'), 120000);
      child.on('close', (status) => {
        clearTimeout(timer);
        settle(this.moved(status, out));
      });
    });
  }

  // What a restart left: its status and output, and the share recorded now.
  moved(status, out) {
    let rec = {};
    try {
      rec = JSON.parse(readFileSync(join(this.home, 'agent.json'), 'utf8'));
    } catch {
      // no share recorded: the restart failed
    }
    if (rec.pid && rec.pid !== this.child?.pid) this.successor = rec.pid;
    return { status, out, port: rec.port, pid: rec.pid };
  }

  log() {
    try {
      return readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  // A request straight to the share, as the owner (the token header).
  async api(method, path, body) {
    const res = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: { 'x-quorvel-token': this.token, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // not JSON
    }
    return { status: res.status, text, json };
  }

  // The stand-in Claude (bin/fakes/claude) in a new window of the session,
  // running in `work` with its transcripts under `config`; its pane id.
  claude({ work, config, conversation, name = 'agent' }) {
    mkdirSync(config, { recursive: true });
    const cmd = this.claudeCommand({ config, conversation });
    const r = this.tmux('new-window', '-d', '-P', '-F', '#{pane_id}', '-n', name, '-c', work, '-t', `=${this.session}:`, cmd);
    if (!r.ok || !r.out.startsWith('%')) throw new Error(`no window for the stand-in: ${r.out}`);
    return r.out;
  }

  // tmux on the share's private server.
  tmux(...args) {
    const env = { ...process.env, HOME: this.userHome, SHELL: '/bin/sh', TMUX_TMPDIR: this.tmuxDir };
    for (const k of ['TMUX', 'TMUX_PANE', ...shellUnset]) delete env[k];
    const r = spawnSync('tmux', args, { env, encoding: 'utf8', timeout: 10000, cwd: this.userHome });
    return { ok: r.status === 0, out: (r.stdout ?? '').trim() };
  }

  // Cuts every TCP connection to the share's port at once, as a lost network
  // does (the kernel's socket destroy; needs root). How many were cut.
  cut() {
    const r = spawnSync('ss', ['-tnHK', 'dst', '127.0.0.1', 'dport', '=', String(this.port)], { encoding: 'utf8', timeout: 10000 });
    return (r.stdout ?? '').split('\n').filter((l) => l.trim()).length;
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      const gone = new Promise((r) => this.child.once('exit', r));
      this.child.kill('SIGTERM');
      await Promise.race([gone, sleep(10000)]);
      if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
    }
    if (this.successor) await ended(this.successor, `QUORVEL_HOME=${this.home}`);
    this.tmux('kill-server');
  }
}

// Whether `pid` still runs with `mark` in its environment: once a process
// has ended its pid goes to another, maybe another test's share.
const marked = (pid, mark) => {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(mark);
  } catch {
    return false;
  }
};
const signal = (pid, mark, sig) => {
  try {
    if (marked(pid, mark)) process.kill(pid, sig);
  } catch {
    // gone meanwhile
  }
};

// Ends a share that is no child of ours (a restart's successor), while it
// carries this share's mark.
async function ended(pid, mark) {
  signal(pid, mark, 'SIGTERM');
  for (const end = Date.now() + 10000; Date.now() < end && marked(pid, mark); ) await sleep(50);
  signal(pid, mark, 'SIGKILL');
}
