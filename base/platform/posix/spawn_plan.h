// How run and spawn start a program: posix_spawn, which glibc runs as a
// vfork. A fork would copy the page tables of the whole process first, and
// stall its other threads while it does; in a large program that takes
// longer than the child's whole run.
#pragma once

#include <fcntl.h>
#include <spawn.h>

#include <csignal>
#include <string>
#include <vector>

#include "base/spawn.h"

namespace base::detail {

class SpawnPlan {
 public:
  // The child's standard streams (-1: /dev/null), then `passed` as 3, 4, ...
  // and nothing else of ours (each of `passed` above the numbers the copies
  // take, so that none lands on another before it is copied); its folder ("": ours); a process
  // group of its own, or with `new_session` a session; SIGPIPE back to its default and no signal
  // blocked, whatever this thread blocks.
  SpawnPlan(int in, int out, int err, const std::string& cwd, bool new_session,
            const std::vector<int>& passed = {}) {
    posix_spawn_file_actions_init(&actions_);
    const int fds[] = {in, out, err};
    for (int i = 0; i < 3; ++i) {
      if (fds[i] >= 0)
        posix_spawn_file_actions_adddup2(&actions_, fds[i], i);
      else
        posix_spawn_file_actions_addopen(&actions_, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    const int first = kFirstPassedFd;
    for (size_t i = 0; i < passed.size(); ++i)
      posix_spawn_file_actions_adddup2(&actions_, passed[i], first + static_cast<int>(i));
    posix_spawn_file_actions_addclosefrom_np(&actions_, first + static_cast<int>(passed.size()));
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str());

    posix_spawnattr_init(&attr_);
    posix_spawnattr_setpgroup(&attr_, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, (new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // posix_spawnp's answer: 0, or why the program could not be started.
  int start(pid_t* pid, char* const argv[], char* const envp[]) {
    return posix_spawnp(pid, argv[0], &actions_, &attr_, argv, envp);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace base::detail
