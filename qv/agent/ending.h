// How the share ends: the first of the terminal server's exit, a revocation
// or an interrupt leads into one shutdown path; a newer share can instead
// take over through the handover path. One guard lets exactly one of the two
// run, and it ends the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "base/wire/handover.h"
#include "qv/tunnel/keeper.h"

namespace qv::agent {

// The share's terminal server as a child: its exit is watched (and reaped)
// on a thread of its own, and it is never signalled once reaped.
class TtydChild {
 public:
  // Starts the waiter; `exited` gets the exit code once: the process's own
  // code, -1 when its end carries none (a signal).
  TtydChild(int pid, std::function<void(int code)> exited);
  // Stops the waiter (a child still running is left as it is) and joins it.
  ~TtydChild();
  TtydChild(const TtydChild&) = delete;
  TtydChild& operator=(const TtydChild&) = delete;
  int pid() const { return pid_; }
  bool done() const;
  bool waitDone(std::chrono::milliseconds limit) const;
  void terminate();
  void kill();

 private:
  struct State;
  std::shared_ptr<State> s_;
  int pid_;
};

// The answer of /api/handover.
using HandoverInfo = base::wire::Handover;
nlohmann::ordered_json to_json(const HandoverInfo& h);

// What the ending paths act on; an empty one is a service the share does not have.
struct EndingParts {
  std::function<void()> flushWatcher;
  std::function<void(uint16_t code, const std::string& reason)> closeSockets;
  // Waits for the terminal sockets to end by themselves, at most the limit.
  std::function<void(std::chrono::milliseconds)> drainSockets;
  std::shared_ptr<tunnel::TunnelKeeper> keeper;
  // The heartbeat's goodbye within a budget; empty without a heartbeat.
  std::function<void(const std::string& reason, const std::string& detail,
                     std::chrono::milliseconds)>
      leaveAs;
  // The goodbye's reason and detail for an end not caused by ttyd.
  std::function<std::pair<std::string, std::string>()> stopReason;
  // Sign-out at a revocation (Logout, then NoteSignedOut).
  std::function<void()> signOut;
  std::function<void(std::chrono::milliseconds)> shutdownServer;
  // Stops the services' own loops and children, after the server.
  std::function<void()> stopServices;
  std::shared_ptr<TtydChild> ttyd;
  std::string recordPath;
  // The fields of the handover record that do not change.
  HandoverInfo handover;
  // The last step: ends the process (tests: records the status).
  std::function<void(int status)> exit;
};

class Ending {
 public:
  enum class Cause { none, ttyd, revoked, interrupt };

  explicit Ending(EndingParts parts) : p_(std::move(parts)) {}
  ~Ending();
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;
  void setTtyd(std::shared_ptr<TtydChild> t) { p_.ttyd = std::move(t); }

  // An end condition, from any thread; the first one counts.
  void trigger(Cause cause, int ttydCode = 0);
  // Waits for the first end condition and runs the shutdown path.
  void waitAndEnd();
  // The revocation path: sign out, close the sockets with 4003, end.
  void onRevoked();
  // The record of a handover (giving up the tunnel's restarts) and the
  // function that then lets go.
  std::pair<HandoverInfo, std::function<void()>> handoverInfo();
  void handOver();
  // Runs a release (handOver) on the ending's own task, once.
  void startRelease(std::function<void()> release);
  bool handingOver() const { return handingOver_.load(); }

 private:
  // Takes the once-only guard; false (after the winner has finished) when
  // another path has it.
  bool take();
  void finish(int status);
  void shutdown(Cause cause);
  void goodbye(const std::string& reason, const std::string& detail,
               std::chrono::milliseconds budget, std::thread* task);

  EndingParts p_;
  std::atomic<bool> handingOver_{false};
  std::atomic<bool> taken_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  Cause cause_ = Cause::none;
  bool finished_ = false;
  std::once_flag releaseOnce_;
  std::thread release_;
};

}  // namespace qv::agent
