// The tunnel keeper: one tunnel child at a time (relay, Tailscale or a
// Cloudflare quick tunnel), its state for the API, its restarts with their
// back-off, and the reach check that replaces a quick tunnel that stopped
// answering from outside.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/tunnel/child.h"
#include "qv/tunnel/reach.h"
#include "qv/tunnel/signal.h"

namespace qv::tunnel {

// The tunnel's state as /api/tunnel, /api/relay and /api/route give it.
struct TunnelStatus {
  std::string state;  // "connecting", "up", "unreachable", "down" ("off": no tunnel)
  std::string url;
  int pid = 0;
  int64_t downSince = 0;  // Unix ms
};
nlohmann::ordered_json to_json(const TunnelStatus& s);

// Durations as 1s, 30s, 1m0s, 5m3s read (and 250ms below a second).
std::string goDuration(std::chrono::milliseconds d);

class TunnelKeeper : public std::enable_shared_from_this<TunnelKeeper> {
 public:
  using Start = std::function<base::Result<Started>(const std::string& program)>;
  using Look = std::function<Verdict(const Signal& cancel, const std::string& address)>;

  std::function<std::string()> binary;
  Start start;
  std::function<void()> lost;                     // may be absent
  std::function<void(const std::string&)> found;  // may be absent
  std::function<void(const std::string&)> logf;   // one line, no line feed
  Look look;                                      // may be absent
  std::chrono::milliseconds reachEvery{60000};
  std::vector<std::chrono::milliseconds> delays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                std::chrono::seconds(5), std::chrono::seconds(10),
                                                std::chrono::seconds(30)};
  std::chrono::milliseconds steady{60000};
  std::chrono::milliseconds healthy{300000};
  // How long a child stopped by the reach check may take before it is killed.
  std::chrono::milliseconds stopWait{10000};

  void set(std::shared_ptr<TunnelProc> child);
  std::shared_ptr<TunnelProc> current() const;
  TunnelStatus status() const;
  // Stops a live current child; the loop then starts the next one afresh.
  void cycle();
  // No more restarts or reach checks; answers the current child for the
  // caller to stop or release.
  std::shared_ptr<TunnelProc> end();
  bool ended() const;
  // The loop; returns after end.
  void run(std::shared_ptr<ExitQueue> first);
  void setUnreachable(const std::string& address);

 private:
  void watchReach();
  void line(const std::string& text) const {
    if (logf) logf(text);
  }
  // Waits for the delay; false when quit came first.
  bool sleep(std::chrono::milliseconds d) const { return !quit_.wait_for(d); }

  Signal quit_;
  mutable std::mutex mu_;
  std::shared_ptr<TunnelProc> cur_;
  bool ended_ = false;
  int64_t downSince_ = 0;
  std::string unreachable_;
};

}  // namespace qv::tunnel
