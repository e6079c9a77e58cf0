// Pieces of the share's start-up that the start verb uses too: loopback
// ports and listeners, the terminal server (which program, its secret, its
// start, whether it listens) and the web front's folder.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/fs.h"
#include "base/spawn.h"
#include "termd/protocol.h"

namespace qv::startup {

// A free loopback port from the system, or the fallback when it gives none;
// with the system's port comes the socket listening on it, kept open so
// that no other program can take the port before the child meant to serve
// on it has the socket.
struct Port {
  int number = 0;
  base::Fd listener;  // not open with the fallback: the child binds that itself
};
Port freePort(int fallback);

// The terminal server: QUORVEL_TTYD_BIN when it names a file (the bundled
// one), else "ttyd" on PATH; empty when neither.
std::pair<std::string, bool> resolveTtyd();

// QUORVEL_DIST, else web/dist under the working folder.
std::string distDir();

// Whether a server on 127.0.0.1:port answers a request within the wait;
// with an owner, only when that process holds the listening socket (a port
// taken by another program is not ttyd's), and never once it has ended.
bool ttydListening(int port, std::chrono::milliseconds wait, int owner = 0);

// The TCP ports the process holds listening sockets on (Linux /proc).
std::set<int> listeningPorts(int pid);
// Whether the process holds a socket listening on the TCP port.
bool listensOn(int pid, int port);

// A listening socket on "host:port" ("[v6]:port"), retried 50 ms apart until
// the wait runs out (once with a wait of 0).
base::Result<int> listen(const std::string& address, std::chrono::milliseconds wait);

// The port a listening socket is bound to.
int boundPort(int fd);

// The per-share secret the terminal server requires of every client, passed
// through its environment.
inline constexpr const char* kTtydSecretEnv = termd::protocol::kSecretVariable;

// Starts the terminal server on the port with the multiplexer's command,
// in a group the share ends, bound to the share's life. A listener (open)
// is handed on for it to serve on: then it binds nothing itself.
base::Result<base::Child> startTtyd(const std::string& ttyd, const Port& port,
                                    const std::string& command, const std::string& secret);

}  // namespace qv::startup
