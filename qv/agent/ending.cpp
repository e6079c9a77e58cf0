#include "qv/agent/ending.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "base/record.h"
#include "base/spawn.h"
#include "base/wire/handover.h"
#include "qv/proc/groups.h"
#include "qv/proc/proc.h"

namespace qv::agent {

using namespace std::chrono_literals;

struct TtydChild::State {
  explicit State(int pid) : exit(pid) {}
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool done = false;
  base::ExitWait exit;
  std::thread waiter;
};

TtydChild::TtydChild(int pid, std::function<void(int)> exited)
    : s_(std::make_shared<State>(pid)), pid_(pid) {
  s_->waiter = std::thread([s = s_.get(), pid, exited = std::move(exited)] {
    if (!s->exit.wait()) return;  // the owner let go first
    int status;
    {
      std::lock_guard lock(s->mu);
      status = proc::Reap(pid);
      s->done = true;
    }
    s->cv.notify_all();
    int code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exited) exited(code);
  });
}

TtydChild::~TtydChild() {
  s_->exit.cancel();
  if (s_->waiter.joinable()) s_->waiter.join();
}

bool TtydChild::done() const {
  std::lock_guard lock(s_->mu);
  return s_->done;
}

bool TtydChild::waitDone(std::chrono::milliseconds limit) const {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, limit, [&] { return s_->done; });
}

// Under the lock the child is either running or exited but not reaped: its
// pid is still its own.
void TtydChild::terminate() {
  std::lock_guard lock(s_->mu);
  if (!s_->done) (void)proc::Terminate(pid_);
}

void TtydChild::kill() {
  std::lock_guard lock(s_->mu);
  if (!s_->done) (void)proc::Kill(pid_);
}

nlohmann::ordered_json to_json(const HandoverInfo& h) {
  return base::records::write(h);
}

Ending::~Ending() {
  if (release_.joinable()) release_.join();
}

void Ending::startRelease(std::function<void()> release) {
  std::call_once(releaseOnce_, [&] { release_ = std::thread(std::move(release)); });
}

void Ending::trigger(Cause cause, int ttydCode) {
  {
    std::lock_guard lock(mu_);
    if (cause_ != Cause::none) return;
    cause_ = cause;
    if (cause == Cause::ttyd && !handingOver_) {
      std::fprintf(stderr, "ttyd exited (%d)\n", ttydCode);
      std::fflush(stderr);
    }
  }
  cv_.notify_all();
}

void Ending::waitAndEnd() {
  Cause cause;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return cause_ != Cause::none; });
    cause = cause_;
  }
  shutdown(cause);
}

bool Ending::take() {
  if (!taken_.exchange(true)) return true;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return finished_; });
  return false;
}

void Ending::finish(int status) {
  // Whatever is left in the share's groups goes with it.
  proc::EndContained(1000);
  std::fflush(stdout);
  std::fflush(stderr);
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
  if (p_.exit) p_.exit(status);
}

void Ending::goodbye(const std::string& reason, const std::string& detail,
                     std::chrono::milliseconds budget, std::thread* task) {
  if (!p_.leaveAs) return;
  *task =
      std::thread([leave = p_.leaveAs, reason, detail, budget] { leave(reason, detail, budget); });
}

void Ending::shutdown(Cause cause) {
  if (!take()) return;
  if (p_.flushWatcher) p_.flushWatcher();
  std::shared_ptr<tunnel::TunnelProc> tunnel = p_.keeper ? p_.keeper->end() : nullptr;
  if (!p_.recordPath.empty()) std::remove(p_.recordPath.c_str());
  std::thread bye;
  if (cause == Cause::ttyd) {
    goodbye("stop", "ttyd exited", 2s, &bye);
  } else {
    auto [reason, detail] =
        p_.stopReason ? p_.stopReason() : std::pair<std::string, std::string>{"stop", "stopped"};
    goodbye(reason, detail, 2s, &bye);
  }
  // A dead terminal server ends every terminal socket with its normal close;
  // let those closes reach the browsers before the server stops. A share
  // told to stop says so, so that pages stop trying to come back.
  if (cause == Cause::ttyd && p_.drainSockets) p_.drainSockets(1s);
  if (cause == Cause::interrupt && p_.closeSockets) p_.closeSockets(4005, "stopped");
  if (p_.shutdownServer) p_.shutdownServer(2s);
  if (p_.stopServices) p_.stopServices();
  if (bye.joinable()) bye.join();
  if (p_.ttyd) p_.ttyd->terminate();
  if (tunnel) tunnel->stop();
  finish(0);
}

void Ending::onRevoked() {
  std::fprintf(stderr,
               "this machine was taken off the account — signing out and ending the share\n");
  std::fflush(stderr);
  if (p_.signOut) p_.signOut();
  if (p_.closeSockets) p_.closeSockets(4003, "signed out");
  trigger(Cause::revoked);
}

std::pair<HandoverInfo, std::function<void()>> Ending::handoverInfo() {
  HandoverInfo h = p_.handover;
  h.pid = ::getpid();
  if (p_.keeper) {
    if (auto t = p_.keeper->end(); t && t->alive()) {
      h.tunnelPid = t->pid;
      h.url = t->URL();
    }
  }
  return {h, [this] { handOver(); }};
}

void Ending::handOver() {
  handingOver_ = true;
  if (!take()) return;
  std::fprintf(stderr, "  handing over to a newer agent\n");
  std::fflush(stderr);
  if (p_.flushWatcher) p_.flushWatcher();
  if (p_.closeSockets) p_.closeSockets(1012, "restarting");
  std::thread bye;
  goodbye("upgrade", "qv upgrade", 1s, &bye);
  if (p_.keeper) {
    // The child keeps running for the successor.
    if (auto t = p_.keeper->end()) t->release();
  }
  if (!p_.recordPath.empty()) std::remove(p_.recordPath.c_str());
  if (p_.shutdownServer) p_.shutdownServer(1s);
  if (p_.stopServices) p_.stopServices();
  if (p_.ttyd && !p_.ttyd->done()) {
    p_.ttyd->kill();
    if (!p_.ttyd->waitDone(2s)) p_.ttyd->kill();
  }
  if (bye.joinable()) bye.join();
  finish(0);
}

}  // namespace qv::agent
