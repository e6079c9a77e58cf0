// How the share is reached from outside, as the owner sees and changes it:
// /api/relay (the relay's server and token) and /api/route (the route mode).
// A change is saved, answered, and takes effect when the tunnel child is
// cycled half a second later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qv/api/http.h"
#include "qv/route/tailscale.h"
#include "qv/tunnel/keeper.h"

namespace qv::agent {

// Calls the cycle once, the delay after the last ask; owns its thread.
class DelayedCycle {
 public:
  DelayedCycle(std::function<void()> cycle, std::chrono::milliseconds delay);
  ~DelayedCycle();
  void ask();

 private:
  std::function<void()> cycle_;
  std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::jthread thread_;
};

struct RelayControl {
  std::string Home;
  std::function<void()> Cycle;
  std::function<tunnel::TunnelStatus()> Status;
};

struct RouteControl {
  std::string Home;
  std::function<void()> Cycle;
  std::function<tunnel::TunnelStatus()> Status;
  std::function<route::Tailnet()> Tailnet;

  nlohmann::ordered_json Snapshot() const;
};

// The two services, sharing one delayed cycle.
struct ReachServices {
  std::shared_ptr<api::Routes> relay, route;
};
ReachServices NewReach(RelayControl relay, RouteControl route,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(500));

}  // namespace qv::agent
