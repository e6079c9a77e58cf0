// One program in a new pseudo terminal: its own session and process group,
// the terminal as its controlling tty. No network code here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace termd {

struct PtyChild {
  int master = -1;  // close-on-exec; the caller owns it
  pid_t pid = -1;   // also the id of its process group and session
};

// Starts argv (argv[0] looked up on PATH) with the terminal at the given size
// and TERM=xterm-256color. The child gets nothing of ours but the terminal.
base::Result<PtyChild> spawn_in_pty(const std::vector<std::string>& argv, int columns, int rows);

// Sets the terminal's size; the kernel tells the foreground group (SIGWINCH).
base::Status set_pty_size(int master, int columns, int rows);

// Sends sig to the process group led by pgid. Refuses a pgid of 1 or less,
// which would reach every process we may signal.
void signal_group(pid_t pgid, int sig);

// True when the child has exited; leaves it unreaped, so that its pid and
// group id cannot be taken by another process while we still signal them.
bool has_exited(pid_t pid);

// Reaps the child when it has exited; true when it is gone.
bool reap(pid_t pid);

}  // namespace termd
