// A local shell pane's process, read from /proc: its current folder and
// the programs it still runs. The pid comes from the pane's session with
// the start time the session read when the shell started; a pid whose
// process started at another time names someone else (the shell was
// reaped and its pid reused), and nothing is read of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace desktop::workspace {

struct ShellProcess {
  int pid = 0;
  uint64_t start = 0;  // clock ticks after boot
};

// The folder the shell is in; none when it is gone or not that shell.
std::optional<std::string> shell_folder_of(const ShellProcess& shell);
// The names of the programs running in the shell (its children that have
// not exited), in pid order; an error when it is gone or not that shell.
base::Result<std::vector<std::string>> shell_programs_of(const ShellProcess& shell);

}  // namespace desktop::workspace
