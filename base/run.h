// Running a program from an argument vector (never through a shell), with a
// time limit, a cap on what it prints and optional standard input; it gets
// its standard streams and no other descriptor of ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

struct RunOptions {
  std::vector<std::string> argv;         // argv[0] is looked up on PATH when it has no "/"
  std::chrono::milliseconds timeout{0};  // 0: no limit
  size_t output_cap = 16 << 20;          // per stream; the rest is read and dropped
  std::optional<std::string> input;      // written to standard input, then closed
  std::vector<std::string> env_set;      // "NAME=value" added or replaced
  std::vector<std::string> env_unset;    // names removed
  std::string cwd;                       // empty: this process's folder
};

struct RunResult {
  int exit_code = -1;      // the status when it exited, else -1
  int term_signal = 0;     // the signal that ended it, else 0
  bool timed_out = false;  // the limit ran out and the program was killed
  bool truncated = false;  // some output was dropped at the cap
  std::string out;
  std::string err;

  bool ok() const { return exit_code == 0 && !timed_out; }
};

// Runs the program to its end. Fails only when it could not be started
// ("exec <name>: <reason>"); a non-zero exit is a result, not an error.
Result<RunResult> run(const RunOptions& options);

// Writes to a program's standard input (a pipe): a program that has ended
// gives EPIPE, never this process a SIGPIPE. One write(2); its result.
ssize_t write_input(int fd, std::string_view bytes);

// The whole environment with the given changes, as "NAME=value" strings.
std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                          const std::vector<std::string>& unset);

// Reads a variable that carries a secret and takes it out of this process's
// environment, so that no child inherits it. Its bytes are overwritten as
// well: /proc/<pid>/environ shows the environment the process started with,
// which unsetting alone leaves as it was. Empty when unset. Call it before
// other threads read the environment.
std::string take_env(const char* name);

}  // namespace base
