// How many elements a list of what runs on a machine (sessions, windows,
// panes, agents, the account's machines and each machine's sessions) is
// taken at most from another process or peer: far beyond what a person
// works with, far below what would take a reader down.
#pragma once

#include <cstddef>

namespace base::wire {

inline constexpr size_t kRunningListMax = 2000;

}  // namespace base::wire
