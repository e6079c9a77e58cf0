// The share's side of plan usage: /api/usage and /api/usage/guard, the
// readings for the heartbeat, and the alert loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>

#include "qv/api/http.h"
#include "qv/usage/alerts.h"
#include "qv/usage/report.h"

namespace qv::usage {

struct ServiceOptions {
  Env env;
  std::function<bool(const api::Request&)> IsOwner;  // absent: every request served
  std::function<void(const Crossing&)> Crossed;      // absent: no alert loop
};

class Service : public api::Routes {
 public:
  explicit Service(ServiceOptions o) : o_(std::move(o)) {}

  // The report, at most 2 s old.
  Report report();
  // The agents with at least one window, for the heartbeat; none while
  // polling is off or when none is left.
  std::optional<std::vector<Agent>> ForHeartbeat();

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  // Reading files: never on the event loop.
  bool Blocks(const api::Request&) const override { return true; }

  // The alert loop: a check at once, then every tick, until stopped; `wait`
  // waits a tick and answers false once stopped (absent: the real clock).
  void Run(std::stop_token stop, std::chrono::milliseconds tick,
           std::function<bool(std::chrono::milliseconds, std::stop_token)> wait = nullptr);

 private:
  nlohmann::ordered_json guardJSON(const Report& r);

  ServiceOptions o_;
  std::mutex mu_;
  std::optional<Report> last_;
  int64_t at_ = 0;
};

}  // namespace qv::usage
