// A program on a pseudo terminal, and the reader loop that feeds its output
// into a terminal: one thread ("PTY reader") that polls the terminal's
// master side, a wake descriptor for its messages (input, resize, shut
// down) and the child's process descriptor. When the child exits, the loop
// reads what output is left, reports the exit code and the exit, and ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "desktop/terminal/vt/events.h"
#include "desktop/terminal/vt/fair_mutex.h"
#include "desktop/terminal/vt/term.h"

namespace desktop::terminal {

struct PtyOptions {
  // The program and its arguments; none: the user's shell ($SHELL, else the
  // password database's, else /bin/sh), without arguments.
  std::optional<std::string> program{};
  std::vector<std::string> args{};
  std::optional<std::string> working_dir{};
  // Added to (or replacing in) the program's environment.
  std::vector<std::pair<std::string, std::string>> env{};
};

class Pty {
 public:
  // Opens a pseudo terminal of `size` and starts the program on it.
  static base::Result<std::unique_ptr<Pty>> spawn(const PtyOptions& options, WindowSize size);
  ~Pty();  // hangs up, ends and reaps the child
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  int pid() const { return pid_; }
  void resize(WindowSize size);
  // Reaps the child when it has exited; its exit code (128 + signal for a
  // signal), or none while it runs.
  std::optional<int> try_reap();
  // Waits for the child's exit and reaps it; its exit code.
  int wait();
  bool reaped() const { return exit_code_.has_value(); }

 private:
  Pty() = default;
  int master_ = -1;
  int pid_ = 0;
  std::optional<int> exit_code_;
};

using SharedTerm = FairLocked<Term>;

class PtyLoop {
 public:
  struct Input {
    std::string bytes;
  };
  struct Resize {
    WindowSize size;
  };
  struct Shutdown {};
  using Message = std::variant<Input, Resize, Shutdown>;

  // The loop takes the pseudo terminal; output goes into `term`, the child's
  // exit to `listener`.
  PtyLoop(std::unique_ptr<Pty> pty, std::shared_ptr<SharedTerm> term,
          std::shared_ptr<EventListener> listener);
  ~PtyLoop();  // shuts down and joins

  // Starts the thread named "PTY reader".
  void start();
  // Queues a message and wakes the loop; false once the loop has ended.
  bool send(Message message);
  // Waits for the thread to end (after Shutdown or the child's exit).
  void join();
  int child_pid() const;

 private:
  struct Shared;
  void run();
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The shell a program of ours starts for the user.
std::string user_shell();

}  // namespace desktop::terminal
