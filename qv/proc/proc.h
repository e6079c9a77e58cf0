// Whether a process is still there, how to end one, and the watcher that
// binds a child's life to its parent's.
#pragma once

#include "base/error.h"

namespace qv::proc {

enum class State { Gone = 0, Running = 1, CannotTell = 2 };

// Running when the process exists and has not exited (a zombie counts as
// gone); cannot tell when the system refuses to say.
State Probe(int pid);

// True when pid is above 0 and Probe answers running.
bool Alive(int pid);

// Ends the process at once (SIGKILL). Never signals a pid of 1 or less.
base::Status Kill(int pid);

// Asks the process to end (SIGTERM). Never signals a pid of 1 or less.
base::Status Terminate(int pid);

// Terminals here process escape sequences already: nothing to turn on.
void EnableVT();

// Watches parent and child; when the parent goes first, ends the child.
void Guard(int parent, int child);

}  // namespace qv::proc
