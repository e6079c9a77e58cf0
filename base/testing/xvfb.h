// An X server of the caller's own, for tests and benchmarks that drive a
// window with the keyboard and the pointer (xdotool): Xvfb on a display no
// other server holds (no socket, no lock file; never one found by itself,
// which may be another's), ended with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"

namespace base::testing {

class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1280x800x24") {
    for (int tries = 0, n = 100 + int(::getpid() % 300); tries < 50 && pid_ <= 0; ++tries, ++n) {
      std::string num = std::to_string(n);
      if (base::exists("/tmp/.X11-unix/X" + num) || base::exists("/tmp/.X" + num + "-lock"))
        continue;
      auto child = base::spawn(
          {.argv = {"Xvfb", ":" + num, "-screen", "0", screen, "-nolisten", "tcp"}});
      if (!child) return;
      pid_t pid = child->pid;
      // Up when its socket is there; gone when another took the number.
      for (int i = 0; i < 250; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (base::exists("/tmp/.X11-unix/X" + num)) {
          pid_ = pid;
          display_ = ":" + num;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ <= 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", or empty when no server started.
  const std::string& display() const { return display_; }

  base::RunResult xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    auto r = base::run({.argv = args,
                        .timeout = std::chrono::seconds(10),
                        .env_set = {"DISPLAY=" + display_}});
    return r ? *r : base::RunResult{};
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace base::testing
