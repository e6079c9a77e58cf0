// A terminal socket endpoint for the page tests until the share's relay runs
// here: a websocket with the subprotocol "tty" in front of a real shell in a
// pseudo terminal (util-linux `script`), speaking the terminal server's
// messages. It checks the first message and records what the page sends.

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The shells' HOME: an empty folder of this process, never the user's.
const shellHome = mkdtempSync(join(tmpdir(), 'qv-tty-home-'));

// Every shell still running; none outlives this process (a shell left
// behind runs on with nobody reading it). They end on exit and on a stop
// signal here, and by the parent-death signal each `script` is started
// with when this process is killed outright.
const liveShells = new Set();
function endAllShells() {
  for (const s of liveShells) killGroup(s);
  liveShells.clear();
}
function killGroup(shell) {
  try {
    process.kill(-shell.pid, 'SIGKILL');
  } catch {
    // already gone
  }
}
process.on('exit', () => {
  endAllShells();
  rmSync(shellHome, { recursive: true, force: true });
});
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => {
    endAllShells();
    process.kill(process.pid, sig);
  });
}

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function frame(opcode, payload) {
  const len = payload.length;
  const head = len < 126 ? Buffer.from([0x80 | opcode, len]) : len < 65536 ? Buffer.from([0x80 | opcode, 126, len >> 8, len & 255]) : null;
  if (head) return Buffer.concat([head, payload]);
  const h = Buffer.alloc(10);
  h[0] = 0x80 | opcode;
  h[1] = 127;
  h.writeBigUInt64BE(BigInt(len), 2);
  return Buffer.concat([h, payload]);
}

// Parses the client's masked frames from `buf`; gives the frames and the rest.
function parse(buf) {
  const frames = [];
  for (;;) {
    if (buf.length < 2) break;
    const opcode = buf[0] & 15;
    let len = buf[1] & 127;
    let at = 2;
    if (len === 126) {
      if (buf.length < 4) break;
      len = buf.readUInt16BE(2);
      at = 4;
    } else if (len === 127) {
      if (buf.length < 10) break;
      len = Number(buf.readBigUInt64BE(2));
      at = 10;
    }
    if (buf.length < at + 4 + len) break;
    const mask = buf.subarray(at, at + 4);
    const payload = Buffer.from(buf.subarray(at + 4, at + 4 + len));
    for (let i = 0; i < len; i++) payload[i] ^= mask[i & 3];
    frames.push({ opcode, payload });
    buf = buf.subarray(at + 4 + len);
  }
  return { frames, rest: buf };
}

export class TtySocket {
  constructor(token) {
    this.token = token;
    this.connections = [];
    this.problems = [];
  }

  // Takes an HTTP upgrade for /ws.
  upgrade(req, sock) {
    const protocols = (req.headers['sec-websocket-protocol'] ?? '').split(',').map((s) => s.trim());
    if (!protocols.includes('tty')) {
      this.problems.push('no tty subprotocol');
      sock.end('HTTP/1.1 400 Bad Request\r\n\r\n');
      return;
    }
    const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + GUID).digest('base64');
    sock.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\nSec-WebSocket-Protocol: tty\r\n\r\n`,
    );
    const conn = { url: req.url, sock, first: null, messages: [], typed: '', shell: null };
    this.connections.push(conn);
    let buf = Buffer.alloc(0);
    sock.on('data', (d) => {
      const { frames, rest } = parse(Buffer.concat([buf, d]));
      buf = rest;
      for (const f of frames) this.onFrame(conn, f);
    });
    sock.on('close', () => this.endShell(conn));
    sock.on('error', () => this.endShell(conn));
  }

  onFrame(conn, { opcode, payload }) {
    if (opcode === 8) {
      conn.sock.end(frame(8, payload.subarray(0, 2)));
      return;
    }
    if (opcode === 9) {
      conn.sock.write(frame(10, payload));
      return;
    }
    if (conn.first === null) {
      if (opcode !== 1) this.problems.push('first message is not text');
      try {
        conn.first = JSON.parse(payload.toString('utf8'));
      } catch {
        conn.first = {};
        this.problems.push('first message is not JSON');
      }
      if (conn.first.AuthToken !== this.token) this.problems.push(`bad token ${conn.first.AuthToken}`);
      this.startShell(conn);
      return;
    }
    if (opcode !== 2) this.problems.push('a later message is not binary');
    const kind = String.fromCharCode(payload[0]);
    conn.messages.push(kind === '0' ? '0' : payload.toString('utf8'));
    if (kind === '0') conn.typed += payload.subarray(1).toString('utf8');
    if (kind === '0') conn.shell?.stdin.write(payload.subarray(1));
    else if (kind === '2') this.pauseShell(conn, true);
    else if (kind === '3') this.pauseShell(conn, false);
  }

  startShell(conn) {
    // setpriv: killed with this process even if it dies without a word.
    const shell = spawn('setpriv', ['--pdeathsig', 'KILL', '--', 'script', '-qfec', 'bash --norc --noprofile -i', '/dev/null'], {
      env: { PATH: process.env.PATH, HOME: shellHome, TERM: 'xterm-256color', PS1: '$ ' },
      detached: true,
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    conn.shell = shell;
    liveShells.add(shell);
    shell.stdout.on('data', (d) => {
      if (!conn.sock.destroyed) conn.sock.write(frame(2, Buffer.concat([Buffer.from('0'), d])));
    });
    shell.on('exit', () => {
      liveShells.delete(shell);
      if (conn.shell === shell) conn.shell = null;
      if (!conn.sock.destroyed) conn.sock.end(frame(8, Buffer.from([0x03, 0xe8]))); // 1000
    });
    conn.sock.write(frame(2, Buffer.from('1test title')));
  }

  // The page's pause stops `script` itself, not only the reading of it, so
  // that nothing piles up in it while paused: the shell then waits on its
  // full terminal, as under a real terminal server.
  pauseShell(conn, paused) {
    const s = conn.shell;
    if (!s?.pid) return;
    if (paused) s.stdout.pause();
    try {
      process.kill(-s.pid, paused ? 'SIGSTOP' : 'SIGCONT');
    } catch {
      // already gone
    }
    if (!paused) s.stdout.resume();
  }

  endShell(conn) {
    const s = conn.shell;
    conn.shell = null;
    if (s?.pid) {
      liveShells.delete(s);
      killGroup(s);
    }
  }

  // Closes a connection with a code, or drops it without a close frame.
  close(conn, code) {
    this.endShell(conn);
    if (code === undefined) conn.sock.destroy();
    else conn.sock.end(frame(8, Buffer.from([code >> 8, code & 255])));
  }

  closeAll() {
    for (const c of this.connections) this.close(c);
  }
}
