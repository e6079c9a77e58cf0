// What tells a control-mode client at once of an orchestration tag set:
// a child `tmux wait-for CHANNEL`, which ends when the client's hook on
// set-option signals the channel. tmux keeps a signal that comes while
// nobody waits and hands it to the next wait, so none is lost between one
// waiter and the next; two such signals would cancel, so the hook takes
// itself off when it signals and is written again before the next wait.
#pragma once

#include <string>
#include <vector>

namespace qv::watch {

class TagWaiter {
 public:
  TagWaiter() = default;
  ~TagWaiter() { Stop(); }
  TagWaiter(const TagWaiter&) = delete;
  TagWaiter& operator=(const TagWaiter&) = delete;

  // Starts the child (in its own process group, ended with this thread);
  // false when it could not be started.
  bool Start(const std::string& bin, const std::vector<std::string>& server,
             const std::string& channel);
  // Readable (its end of file) once the child has ended; -1 while none runs.
  int fd() const { return fd_; }
  // Reaps the child that ended; true when its channel was signalled.
  bool Reap();
  // Kills and reaps the child when one runs.
  void Stop();

 private:
  int pid_ = 0;
  int fd_ = -1;
};

}  // namespace qv::watch
