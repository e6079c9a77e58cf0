// Child processes run from tasks: started from an argument vector (never a
// shell), standard input from the null device, output captured, waited for
// on the runtime without holding a thread. A child that outlives its time
// limit is not ended unless its command asks (`end_at_limit`): it keeps
// running unattended, its output is drained and it is reaped when it exits.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace desktop::core {

struct Command {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  std::optional<std::string> path_env;  // PATH for the child when given
  bool hidden = false;                  // a session of its own, away from any terminal
  bool capture_stderr = true;           // else the null device
  std::vector<std::string> env_unset;   // names removed from the child's environment
  // At the limit the child is killed (a hidden one with its whole process
  // group), then reaped as any other: polling a command again never piles
  // up children.
  bool end_at_limit = false;
};

struct ChildExit {
  int code = -1;   // the exit code, -1 when a signal ended it
  int signal = 0;  // the signal that ended it
  std::string out;
  std::string err;

  // "exit code: 0", or "signal: 9 (SIGKILL)".
  std::string status_text() const;
};

// The child's exit and output, or none when `limit` passed first. Fails
// when the program cannot be started ("exec <program>: <reason>").
boost::asio::awaitable<base::Result<std::optional<ChildExit>>> run_command(
    Command command, std::chrono::milliseconds limit);

}  // namespace desktop::core
