#include "base/testing/stopped.h"

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/proc_stat.h"

namespace base::testing {

namespace {

// Whether the process has threads and every one of them is stopped.
bool everyThreadStopped(int pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return false;
  int threads = 0;
  bool stopped = true;
  while (dirent* e = ::readdir(dir)) {
    int tid = std::atoi(e->d_name);
    if (tid <= 0) continue;
    ++threads;
    auto s = read_proc_stat(tid);
    // A thread that ended meanwhile is no longer one that runs.
    if (s && s->state != 'T' && s->state != 't' && !s->gone()) stopped = false;
  }
  ::closedir(dir);
  return threads > 0 && stopped;
}

}  // namespace

StoppedProcess::StoppedProcess(int pid) : pid_(pid) {
  if (pid <= 1 || ::kill(pid, SIGSTOP) != 0) return;
  held_ = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(stopped_ = everyThreadStopped(pid)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StoppedProcess::resume() {
  if (!held_) return;
  held_ = false;
  ::kill(pid_, SIGCONT);
}

}  // namespace base::testing
