// The control-plane heartbeat: while the share has a tunnel, the syncer tells
// the account this machine's address, whether the tunnel is up, its sessions
// with their windows and coding agents, and its multiplexer and version;
// every 30 s, at once when the address changes, 1 s after a poke, and one
// last "down" beat when the tunnel is lost. It says goodbye once when the
// share ends, and stops for good when the control plane answers that the
// machine was taken off the account.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/wait_clock.h"
#include "base/watched_read.h"
#include "qv/account/control.h"
#include "qv/mux/mux.h"
#include "qv/mux/windows.h"
#include "qv/watch/watcher.h"

namespace qv::agent {

class HeartbeatSyncer {
 public:
  using Lister = std::function<std::vector<mux::SessionInfo>(const base::Context&)>;
  // The loop's pace (`every`, `settle`) goes by `clock`; the time limits
  // of its calls go by the real one.
  explicit HeartbeatSyncer(Lister list, const base::WaitClock& clock = base::RealClock());
  // Stops the loop and waits for the tasks of `lost` and `leaveAs`.
  ~HeartbeatSyncer();
  HeartbeatSyncer(const HeartbeatSyncer&) = delete;
  HeartbeatSyncer& operator=(const HeartbeatSyncer&) = delete;

  // Sources, set before the first address is found; absent ones give nothing.
  Lister list;
  std::function<std::map<std::string, watch::SessionSummary>()> agents;
  std::function<std::map<std::string, std::string>()> paneAgents;
  std::function<mux::WindowsBySession(const base::Context&, const std::vector<mux::SessionInfo>&)>
      windows;
  std::function<std::vector<watch::Pane>()> panes;
  std::function<std::optional<nlohmann::json>()> health, metrics, usage;
  std::function<std::string()> mux;  // "none", "down" or "ok"
  std::string muxName;
  std::function<std::string()> muxVersion;  // asked once, then kept
  std::string version;                      // qv's own

  std::chrono::milliseconds every{30000};
  std::chrono::milliseconds settle{1000};
  std::chrono::milliseconds budget{2000};
  std::function<void(const std::string& line)> logf;  // one line, no line end
  // Called once when the control plane took the machine off the account.
  std::function<void()> onRevoked;

  // The beat loop, until the stop token is set.
  void run(std::stop_token stop);

  // A tunnel address was found (never blocks).
  void Found(const std::string& address);
  // The tunnel is down: one "down" beat when the control plane had been told
  // "up"; waits for it at most `budget`.
  void lost();
  // The machine slept from `from` to `to` (Unix ms); reported with a beat soon.
  void Resumed(int64_t from, int64_t to);
  // A beat soon (1 s later; a burst of pokes gives one beat). Never blocks.
  void Poke();
  // Stops beating and says goodbye once, within `limit`.
  void leaveAs(const std::string& reason, const std::string& detail,
               std::chrono::milliseconds limit);
  // This machine's name and its slug on the account (the slug only when it
  // was learned under the account signed in now).
  std::pair<std::string, std::string> Identity();
  // The current address; empty while the tunnel is down or none was found.
  std::string current();
  bool stopped() const { return stopped_.load(); }
  // One beat of the current address now (tests and benchmarks).
  void beatOnce();

 private:
  struct Target {
    std::string address;
    bool offline = false;
  };
  std::optional<Target> target();
  bool stale(const std::string& address, bool offline);
  void beat(const std::string& address, bool offline);
  void beatLocked(const std::string& address, bool offline);
  std::vector<account::Session> sessions(const base::Context& ctx);
  std::string muxVersionOnce();
  void wake(bool& flag);
  // Starts a task the syncer owns and waits for it at most until `deadline`.
  void runFor(std::function<void()> task, std::chrono::steady_clock::time_point deadline);
  void line(const std::string& text) const;

  std::atomic<bool> stopped_{false};
  std::once_flag revokedOnce_;

  // Wake-ups of the loop: "the address changed" and "beat soon" (one each).
  std::mutex wakeMu_;
  base::ClockCondition wakeCv_;
  bool urls_ = false, poke_ = false;

  std::mutex cmu_;  // the beat in flight's cancellation
  std::shared_ptr<std::atomic<bool>> cancel_;

  std::mutex umu_;  // the address
  std::string url_, last_;
  bool offline_ = false;
  int64_t gen_ = 0;

  std::mutex rmu_;  // the pending resume report
  std::optional<account::Resumed> resumed_;

  std::mutex mu_;  // one beat, lost task or goodbye at a time
  std::string state_;
  bool synced_ = false, online_ = false, left_ = false;

  std::mutex amu_;  // what the control plane answered, and under whom
  account::Report announced_;
  std::string announcedBy_;
  // Who is signed in (auth.json's subject), read again only after a change
  // beside it: Identity answers every version reply.
  base::WatchedRead<std::optional<std::string>> signedIn_;

  std::mutex versionMu_;
  std::optional<std::string> muxVersion_;

  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::vector<Task> tasks_;
};

}  // namespace qv::agent
