// Whether a process is still there, how to end one, and the watcher that
// binds a child's life to its parent's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::proc {

enum class State { Gone = 0, Running = 1, CannotTell = 2 };

// Running when the process exists and has not exited (a zombie counts as
// gone); cannot tell when the system refuses to say.
State Probe(int pid);

// True when pid is above 0 and Probe answers running.
bool Alive(int pid);

// When the process started, in clock ticks since boot (/proc/<pid>/stat):
// with its id it names one process, as ids are reused. 0 when unknown.
unsigned long long StartTime(int pid);

// One process held from the moment it was found: a pidfd (close on exec)
// names that process even once its id is another's, and tells that it
// ended with one poll, without a read of /proc. Moves, never copies.
class Held {
 public:
  // Holds `pid` while it runs; with `start` above 0 only the process that
  // started then (StartTime). None when it is gone or another's, or where
  // the system gives no pidfds.
  static std::optional<Held> Open(int pid, unsigned long long start = 0);
  Held(Held&& o) noexcept;
  Held& operator=(Held&& o) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held();

  int pid() const { return pid_; }
  // The process has exited (a zombie too).
  bool Ended() const;

 private:
  Held(int pid, int fd) : pid_(pid), fd_(fd) {}
  int pid_ = 0;
  int fd_ = -1;
};

// Ends the process at once (SIGKILL). Never signals a pid of 1 or less.
base::Status Kill(int pid);

// Asks the process to end (SIGTERM). Never signals a pid of 1 or less.
base::Status Terminate(int pid);

// The program the process runs (/proc/<pid>/exe), by the path it was started
// from; empty when it cannot be read.
std::string Exe(int pid);

// The process's arguments, its program name first; empty when they cannot
// be read.
std::vector<std::string> Args(int pid);

// Whether the process runs the program at `path`: the same file, or the same
// path for a program replaced since the process started. The command line
// says nothing here: any process may give itself any arguments.
bool RunsProgram(int pid, const std::string& path);

// Terminals here process escape sequences already: nothing to turn on.
void EnableVT();

// Watches parent and child; when the parent goes first, ends the child.
void Guard(int parent, int child);

}  // namespace qv::proc
