// Signals for processes a test knows only by a recorded pid: a share that a
// start left detached, a stand-in its share launched. Once such a process
// has ended the kernel hands its pid out again (pid_max is 32768 on many
// machines, soon reached by a suite in parallel), so a signal by that pid
// alone can end another test's share. These reach a pid only while the
// process behind it still carries `mark`, an entry of its environment that
// this test gave it (say "QUORVEL_HOME=/tmp/x").
#pragma once

#include <chrono>
#include <string_view>

namespace base::testing {

// Whether `pid` runs and its environment holds `mark`.
bool marked(int pid, std::string_view mark);

// Sends `sig` to `pid` while it carries `mark`; false when it does not (or
// the signal failed). The pid is held by a pidfd from the check to the
// signal, so no other process can take it between the two.
bool signal_marked(int pid, int sig, std::string_view mark);

// Asks a marked process to end (SIGTERM), waits up to `grace`, then kills
// it; true once the process that carried the mark has ended (or none did).
bool end_marked(int pid, std::string_view mark,
                std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace base::testing
