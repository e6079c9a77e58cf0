#include "qv/cli/share/start_guard.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>

#include "qv/cli/markers.h"
#include "qv/home/home.h"

namespace qv::cli {

namespace {

// What a signal handler may touch: the marker's path, the launched pid and
// the held group.
char g_marker[4096];
std::atomic<int> g_child{0};
std::atomic<int> g_group{0};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void onEndingSignal(int sig) {
  ::unlink(g_marker);
  // A share this start launched but never recorded would run unseen.
  if (int pid = g_child.load(); pid > 1) ::kill(pid, SIGTERM);
  // A tunnel group nobody adopted would serve the port for good.
  if (int group = g_group.load(); group > 1) ::kill(-group, SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

static_assert(std::size(kEndingSignals) == 4);

StartingGuard::StartingGuard() {
  (void)home::EnsurePrivate();
  lock_ = base::LockFile::acquire(startingMarker() + ".lock", 0600);
}

void StartingGuard::mark() {
  std::string path = startingMarker();
  std::snprintf(g_marker, sizeof g_marker, "%s", path.c_str());
  struct sigaction sa {};
  sa.sa_handler = onEndingSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    ::sigaction(kEndingSignals[i], &sa, &old_[i]);
  marked_ = true;
  markStarting();
}

StartingGuard::~StartingGuard() {
  release();
}

void StartingGuard::release() {
  if (marked_) {
    marked_ = false;
    clearStarting();
    g_child = 0;
    g_group = 0;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &old_[i], nullptr);
  }
  if (lock_) lock_->release();
}

void holdLaunched(int pid) {
  g_child = pid;
}

void holdGroup(int pgid) {
  g_group = pgid;
}

}  // namespace qv::cli
