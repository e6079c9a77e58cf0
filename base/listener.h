// A listening TCP socket handed on by the process that started us, by its
// descriptor's number: the port is held from its choice to our first accept.
#pragma once

#include <string>

#include "base/error.h"

namespace base {

struct Listener {
  int fd = -1;
  std::string host;  // numeric: "127.0.0.1", "::1"
  int port = 0;
};

// Checks that the descriptor is a TCP socket that listens, marks it
// close-on-exec (it is ours, not our children's) and gives its address.
// Fails with "descriptor <n> is not a listening TCP socket".
Result<Listener> adopt_listener(int fd);

}  // namespace base
