// A listening socket handed on by the process that started us, by its
// descriptor's number: the port (or the Unix socket's path) is held from its
// choice to our first accept.
#pragma once

#include <string>

#include "base/error.h"

namespace base {

struct Listener {
  int fd = -1;
  std::string host;  // numeric: "127.0.0.1", "::1"
  int port = 0;
  std::string path;  // a Unix socket's (adopt_stream_listener): then no host or port
};

// Checks that the descriptor is a TCP socket that listens, marks it
// close-on-exec (it is ours, not our children's) and gives its address.
// Fails with "descriptor <n> is not a listening TCP socket".
Result<Listener> adopt_listener(int fd);

// The same, or a Unix stream socket that listens on a path (fails with
// "descriptor <n> is not a listening Unix socket" for one that does not).
Result<Listener> adopt_stream_listener(int fd);

// Whether the peer of a connected Unix socket runs as this user (the kernel
// tells, SO_PEERCRED).
bool peer_is_me(int fd);

}  // namespace base
