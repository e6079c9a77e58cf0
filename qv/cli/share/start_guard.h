// One start or move of the share at a time: the lock beside the starting
// marker, and the marker itself, from before the share is launched to the
// end of the verb; a signal on the way ends what would otherwise be left
// running unseen.
#pragma once

#include <csignal>

#include "base/error.h"
#include "base/lock_file.h"

namespace qv::cli {

class StartingGuard {
 public:
  // Waits for the lock (another start or move finishes first).
  StartingGuard();
  ~StartingGuard();
  StartingGuard(const StartingGuard&) = delete;
  StartingGuard& operator=(const StartingGuard&) = delete;

  // Writes the marker; from now on a signal removes it and ends what is held.
  void mark();
  // Removes the marker and lets the lock go before the guard ends (a
  // kept release run in this one's place takes its own).
  void release();

 private:
  base::Result<base::LockFile> lock_;
  struct sigaction old_[4]{};
  bool marked_ = false;
};

// A launched share not recorded yet: ended when a signal ends this process
// (0: none).
void holdLaunched(int pid);
// A process group handed to this process (a tunnel between two shares):
// ended when a signal ends this process (0: none).
void holdGroup(int pgid);

}  // namespace qv::cli
