// A process whose command line reads as chosen while it runs another program,
// for tests that a process is judged by the program it runs, not
// by the words of its command line.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/spawn.h"
#include "base/testing/testing.h"

namespace base::testing {

class Decoy {
 public:
  // Runs `program` with the command line `args` exactly (args[0] its name),
  // in a folder of its own. For a shell (the default, or a copy of one)
  // args[1] names a script, written there, that waits; for sleep it is a
  // number of seconds.
  explicit Decoy(std::vector<std::string> args, std::string program = "/bin/sh") : args_(args) {
    if (args.size() < 2 || args[1].find('/') != std::string::npos) return;
    if (!base::write_file(dir_ / args[1], "sleep 3600\n", 0644)) return;
    std::vector<std::string> argv = {"bash", "-c", "exec -a \"$0\" \"$DECOY_PROGRAM\" \"$@\""};
    argv.insert(argv.end(), args.begin(), args.end());
    auto c =
        base::spawn({.argv = argv, .env_set = {"DECOY_PROGRAM=" + program}, .cwd = dir_.path()});
    if (!c) return;
    pid_ = c->pid;
    // Until the shell has taken over the process with its chosen name.
    for (int i = 0; i < 200 && cmdline() != args_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Decoy() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    base::wait_child(pid_);
  }
  Decoy(const Decoy&) = delete;
  Decoy& operator=(const Decoy&) = delete;

  int pid() const { return pid_; }
  // Started, and its command line reads as asked.
  bool ready() const { return pid_ > 0 && cmdline() == args_; }
  // Still running (not ended, not a zombie waiting to be reaped).
  bool alive() const {
    auto stat = base::read_file("/proc/" + std::to_string(pid_) + "/stat");
    if (pid_ <= 0 || !stat) return false;
    auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
  }

 private:
  std::vector<std::string> cmdline() const {
    std::vector<std::string> out;
    auto text = base::read_file("/proc/" + std::to_string(pid_) + "/cmdline");
    if (!text) return out;
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\0', start);
      if (end == std::string::npos) end = text->size();
      out.push_back(text->substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  TempDir dir_;
  std::vector<std::string> args_;
  int pid_ = 0;
};

}  // namespace base::testing
