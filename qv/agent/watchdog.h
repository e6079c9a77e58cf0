// The share's watchdog: a health snapshot of the machine and the share every
// 15 s, kept for /api/health and the heartbeat, and a log line when the
// picture changes. Its chief finding: whether the multiplexer still answers
// (three checks in a row without an answer within 3 s mark it "gone").
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/context.h"
#include "qv/health/health.h"
#include "qv/mux/mux.h"

namespace qv::agent {

class Watchdog {
 public:
  // Waits for the next tick; false once the loop is to stop.
  using Ticker = std::function<bool(std::stop_token)>;
  using Taker = std::function<health::Snapshot(const base::Context&, int sharePid, int muxPid,
                                               const health::Liveness&, const health::Thresholds&)>;

  std::shared_ptr<mux::Multiplexer> m;  // none: nothing to check
  bool on = true;
  std::chrono::milliseconds every{15000};
  health::Thresholds thresh;
  std::function<int()> muxPID;  // the multiplexer server's pid, 0 when unknown
  std::function<void(const std::string&)> logf;
  // The health taker; the machine's by default.
  Taker take;
  // How long one multiplexer check may take.
  std::chrono::milliseconds checkLimit{3000};
  // When the multiplexer last answered another task of the share (the
  // watcher's listing): a check within `every` of such an answer asks
  // nothing itself, save one every `askEvery`, whose listing also reaps the
  // share's stale views.
  std::function<std::chrono::steady_clock::time_point()> answered;
  std::chrono::milliseconds askEvery{600000};

  Watchdog() = default;
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The loop: measures at once, then on every tick (a ticker of `every`
  // unless one is given); returns at once when off.
  void Run(std::stop_token stop, Ticker tick = {});
  // The latest snapshot; all zero until the first measurement.
  health::Snapshot Snapshot() const;
  // One measurement, as the loop makes it.
  void measure(const base::Context& ctx);
  // The multiplexer check handed to the taker.
  bool alive(const base::Context& ctx);
  bool stopped() const;
  // Checks in a row that got no answer (the loop's own count).
  int misses() const { return misses_; }

 private:
  struct Check;

  mutable std::shared_mutex mu_;
  health::Snapshot last_;
  int misses_ = 0;  // the loop's own
  // When the loop last asked the multiplexer itself.
  std::optional<std::chrono::steady_clock::time_point> asked_;
  std::shared_ptr<Check> check_;
  std::thread checker_;
  mutable std::mutex stopMu_;
  bool stopped_ = false;
};

// The zero snapshot for an absent watchdog.
health::Snapshot SnapshotOf(const Watchdog* w);

// The line the watchdog logs for a change from `prev` to `next`; none when
// level and multiplexer state are the same, or nothing is worth a line.
std::optional<std::string> changeLine(const health::Snapshot& prev, const health::Snapshot& next);

}  // namespace qv::agent
