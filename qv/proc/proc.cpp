#include "qv/proc/proc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "base/fs.h"

namespace qv::proc {

namespace {

// The state letter of /proc/<pid>/stat: the field after the command's ")".
char stat_state(int pid) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return 0;
  auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return 0;
  return (*text)[close + 2];
}

base::Status send(int pid, int sig) {
  if (pid <= 1) return base::fail("refusing to signal process " + std::to_string(pid));
  if (::kill(pid, sig) != 0) return base::fail(base::sys_error(errno, "kill " + std::to_string(pid)));
  return {};
}

}  // namespace

State Probe(int pid) {
  if (pid <= 0) return State::Gone;
  if (::kill(pid, 0) != 0) {
    if (errno == EPERM) return State::CannotTell;
    return State::Gone;
  }
  char s = stat_state(pid);
  if (s == 'Z' || s == 'X' || s == 'x') return State::Gone;
  return State::Running;
}

bool Alive(int pid) { return pid > 0 && Probe(pid) == State::Running; }

base::Status Kill(int pid) { return send(pid, SIGKILL); }

base::Status Terminate(int pid) { return send(pid, SIGTERM); }

void EnableVT() {}

void Guard(int parent, int child) {
  using namespace std::chrono_literals;
  if (parent <= 0 || child <= 0) return;
  while (Probe(child) == State::Running) {
    if (Probe(parent) == State::Gone) {
      (void)Kill(child);
      for (int i = 0; i < 20 && Probe(child) == State::Running; ++i) std::this_thread::sleep_for(100ms);
      if (Probe(child) == State::Running) (void)Kill(child);
      return;
    }
    std::this_thread::sleep_for(1s);
  }
}

}  // namespace qv::proc
