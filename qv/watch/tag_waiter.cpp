#include "qv/watch/tag_waiter.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/spawn.h"
#include "qv/mux/exec.h"

namespace qv::watch {

bool TagWaiter::Start(const std::string& bin, const std::vector<std::string>& server,
                      const std::string& channel) {
  Stop();
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  base::SpawnOptions o;
  // -N: a server that is gone is not started again for the wait.
  o.argv = mux::TmuxArgv(bin, server, {"-N", "wait-for", channel});
  o.env_unset = {"TMUX", "TMUX_PANE"};
  o.stdout_fd = out[1];
  o.die_with_parent = true;
  auto child = base::spawn(o);
  ::close(out[1]);
  if (!child) {
    ::close(out[0]);
    return false;
  }
  pid_ = child->pid;
  fd_ = out[0];
  return true;
}

bool TagWaiter::Reap() {
  if (pid_ <= 0) return false;
  const int status = base::wait_child(pid_);
  pid_ = 0;
  ::close(fd_);
  fd_ = -1;
  return status == 0;
}

void TagWaiter::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  Reap();
}

}  // namespace qv::watch
