// Starting long-lived children: in a process group of their own, with their
// standard streams wired as asked and no other descriptor of ours but those
// handed on by name, optionally bound to our life.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace base {

// The number the first descriptor handed on has in the child.
inline constexpr int kFirstPassedFd = 3;

struct SpawnOptions {
  std::vector<std::string> argv;       // argv[0] is looked up on PATH when it has no "/"
  std::vector<std::string> env_set;    // "NAME=value" added or replaced
  std::vector<std::string> env_unset;  // names removed
  std::string cwd;                     // empty: this process's folder
  int stdin_fd = -1;                   // -1: /dev/null
  int stdout_fd = -1;                  // -1: /dev/null
  int stderr_fd = -1;                  // -1: /dev/null
  bool new_session = false;            // setsid: detached from our terminal and group
  bool die_with_parent = false;        // the kernel ends it when we go (PR_SET_PDEATHSIG)
  // Descriptors the child gets, as kFirstPassedFd, kFirstPassedFd + 1, ... in
  // this order; ours stay open (and close-on-exec) for the caller to close.
  std::vector<int> pass_fds;
};

struct Child {
  int pid = 0;
  int pgid = 0;  // equal to pid: every child leads its own group
};

// Starts the program and returns at once. Fails when it cannot be started
// ("exec <name>: <reason>"), reported from the child before it runs.
Result<Child> spawn(const SpawnOptions& options);

// A child whose standard streams are pipes of ours: its input to write (a
// write through `write_input`), its output and errors to read. Each end is
// close-on-exec and closed when dropped; the child's ends are closed once
// it has them.
struct PipedChild {
  Child child;
  Fd in, out, err;
};

// Starts the program as `spawn` does, its three standard streams on new
// pipes (the options' stdin_fd, stdout_fd and stderr_fd are not used).
Result<PipedChild> spawn_piped(SpawnOptions options);

// Marks a descriptor that a library opened without it close-on-exec.
void set_cloexec(int fd);

// Waits for the child to end; its exit status, 128+signal when killed, or -1.
int wait_child(int pid);

// Non-blocking: true and the status when it has ended (and is reaped).
bool try_wait_child(int pid, int* status);

// A wait for a child's exit that another thread can end, so that the thread
// waiting can be stopped and joined by its owner. Nothing is reaped: until
// the owner reaps the child, its pid (and its group's id) name no other
// process. A child that is gone or not ours counts as exited.
class ExitWait {
 public:
  explicit ExitWait(int pid);
  ~ExitWait();
  ExitWait(const ExitWait&) = delete;
  ExitWait& operator=(const ExitWait&) = delete;

  // Until the child has exited, the limit has passed or `cancel`; true when
  // it has exited.
  bool wait(std::chrono::milliseconds limit = std::chrono::milliseconds::max()) const;
  // Whether it has exited, at once.
  bool exited() const;
  // Ends every wait, now and later; from any thread.
  void cancel();

 private:
  int pid_;
  int pidfd_ = -1;  // readable once the child has exited
  int wake_ = -1;   // readable once cancelled
};

}  // namespace base
