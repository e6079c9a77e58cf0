// The sign-in lock: an exclusive flock on <home>/auth.json.lock, the one
// thing that keeps qv and the desktop program from writing auth.json over
// each other. Whoever reads, changes and writes back auth.json, or deletes
// it, holds it; plain readers do not.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/error.h"
#include "base/lock_file.h"

namespace qv::account {

// How long a refresh waits for the lock; it then holds it for at most as long
// (its token request shares the deadline).
inline constexpr std::chrono::seconds kRefreshWait{15};
// How long a new sign-in's save and a sign-out's removal wait: past the
// longest hold of a refresh, so that one in flight can never overwrite the new
// sign-in or bring a removed one back.
inline constexpr std::chrono::seconds kReplaceWait{30};

// The error when the lock was not had in time.
inline constexpr const char* kLocked = "auth.json is locked by another program";

// Takes the lock (the home folder made 0700 first, the lock file 0600),
// trying every 25 ms until the context is done.
base::Result<base::LockFile> lock(const base::Context& ctx);

}  // namespace qv::account
