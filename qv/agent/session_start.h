// Making the default session without waiting on it longer than the caller
// wants, and where multiplexer snapshots live.
#pragma once

#include <functional>
#include <future>
#include <string>

#include "base/error.h"

namespace qv::agent {

// <home>/snapshots. Nothing is created.
std::string SnapshotDir();

// Runs the creation in a task of its own and returns at once; the caller waits
// on the result with its own limit and may give up while the task runs on.
std::shared_future<base::Status> startSession(std::function<base::Status()> create);

// The restore route's answer: the share keeps no snapshot back for a client.
inline constexpr const char* kRestoreRefusal = "restore is for tmux, and this share is not on tmux";

}  // namespace qv::agent
