// Making the default session without waiting on it longer than the caller
// wants.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/error.h"

namespace qv::agent {

// The creation of the default session on a thread of its own, which the
// holder owns: its end waits for the creation to end.
struct SessionStart {
  std::shared_future<base::Status> result;
  std::jthread task;
};

// Runs the creation in a task of its own and returns at once; the caller waits
// on the result with its own limit and may give up (and end the process)
// while the task runs on.
SessionStart startSession(std::function<base::Status()> create);

// The restore route's answer: the share keeps no snapshot back for a client.
inline constexpr const char* kRestoreRefusal = "restore is for tmux, and this share is not on tmux";

}  // namespace qv::agent
