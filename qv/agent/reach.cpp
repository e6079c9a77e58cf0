#include "qv/agent/reach.h"

#include "base/record.h"
#include "base/wire/route.h"
#include "base/wire/tunnel.h"
#include "qv/api/wire_routes.h"
#include "qv/relay/relay.h"
#include "qv/route/route.h"
#include "qv/route/status.h"

namespace qv::agent {

using api::Request;
using api::ResponseWriter;
using api::writeError;
using api::writeOrderedJSON;

namespace {

constexpr size_t kBodyMost = 4096;

void answer(ResponseWriter& w, const nlohmann::ordered_json& status) {
  writeOrderedJSON(w, 200, status, {"cache-control", "no-store"});
}

relay::Config configOf(base::wire::RelayAsk ask) {
  return {std::move(ask.server), std::move(ask.token)};
}

// The tunnel as a change of the way out leaves it: reconnecting.
nlohmann::ordered_json reconnecting() {
  return base::records::write(base::wire::TunnelState{.state = "connecting"});
}

nlohmann::json bodyOf(const Request& r) {
  if (r.body.size() > kBodyMost) return nlohmann::json();
  return api::ParseBody(r.body);
}

// Checks the relay and saves it; the failure's text.
std::optional<std::string> checkAndSave(const std::string& home, const relay::Config& c) {
  if (auto checked = relay::Check(c.server, c.token); !checked) return checked.error().text();
  if (auto saved = relay::Save(home, c.server, c.token); !saved) return saved.error().text();
  return std::nullopt;
}

class RelayService : public api::Routes {
 public:
  RelayService(RelayControl c, std::shared_ptr<DelayedCycle> cycle)
      : c_(std::move(c)), cycle_(std::move(cycle)) {}

  bool ServeHTTP(ResponseWriter& w, Request& r) override {
    namespace routes = base::wire::routes;
    const api::ServeHow how{
        .miss =
            [](ResponseWriter& w, const api::RouteLookup&) {
              writeError(w, 405, "GET, PUT or DELETE", {"allow", "GET, PUT, DELETE"});
            },
        .body = bodyOf,
        .refuse =
            [](ResponseWriter& w, const Request&) {
              writeError(w, 400, R"(want {"server": ..., "token": ...})");
            },
    };
    return api::Serve(
        w, r, how,
        api::on(routes::relay, [this](ResponseWriter& w, Request&) { answer(w, status()); }),
        api::on(routes::relay_set,
                [this](ResponseWriter& w, Request&, const base::wire::RelayAsk& ask) {
                  if (auto e = checkAndSave(c_.Home, configOf(ask))) {
                    writeError(w, 400, *e);
                    return;
                  }
                  if (auto s = route::Save(c_.Home, "relay"); !s) {
                    writeError(w, 500, s.error().text());
                    return;
                  }
                  done(w);
                }),
        api::on(routes::relay_reset, [this](ResponseWriter& w, Request&) {
          if (auto s = relay::Reset(c_.Home); !s) {
            writeError(w, 500, s.error().text());
            return;
          }
          if (auto saved = route::Load(c_.Home); saved && *saved && (*saved)->mode == "relay")
            (void)route::Save(c_.Home, "cloudflare");
          done(w);
        }));
  }

 private:
  nlohmann::ordered_json status() const {
    return route::RelayStatus(c_.Home, tunnel::to_json(c_.Status()));
  }
  void done(ResponseWriter& w) {
    answer(w, route::RelayStatus(c_.Home, reconnecting()));
    cycle_->ask();
  }

  RelayControl c_;
  std::shared_ptr<DelayedCycle> cycle_;
};

class RouteService : public api::Routes {
 public:
  RouteService(RouteControl c, std::shared_ptr<DelayedCycle> cycle)
      : c_(std::move(c)), cycle_(std::move(cycle)) {}

  bool ServeHTTP(ResponseWriter& w, Request& r) override {
    namespace routes = base::wire::routes;
    const api::ServeHow how{
        .miss =
            [](ResponseWriter& w, const api::RouteLookup&) {
              writeError(w, 405, "GET or PUT", {"allow", "GET, PUT"});
            },
        .body = bodyOf,
        .refuse =
            [](ResponseWriter& w, const Request&) {
              writeError(w, 400,
                         R"(want {"mode": "tailscale" | "cloudflare" | "relay" | "cloud"})");
            },
    };
    return api::Serve(
        w, r, how,
        api::on(routes::route, [this](ResponseWriter& w, Request&) { answer(w, c_.Snapshot()); }),
        api::on(routes::route_set, [this](ResponseWriter& w, Request&,
                                          const base::wire::RouteAsk& ask) { change(w, ask); }));
  }

 private:
  // PUT /api/route: the way out changed to the one asked for.
  void change(ResponseWriter& w, base::wire::RouteAsk ask) {
    std::optional<relay::Config> relayGiven;
    if (ask.relay) relayGiven = configOf(std::move(*ask.relay));
    auto mode = route::Parse(ask.mode);
    if (!mode) {
      writeError(w, 400, mode.error().text());
      return;
    }
    if (*mode == "cloud") {
      writeError(w, 402, route::kCloudNote);
      return;
    }
    if (*mode == "relay") {
      if (relayGiven) {
        if (auto e = checkAndSave(c_.Home, *relayGiven)) {
          writeError(w, 400, *e);
          return;
        }
      } else if (auto have = relay::Load(c_.Home); !have || !*have) {
        writeError(w, 400,
                   R"(no relay set yet -- send {"mode": "relay", "relay": {"server", "token"}})");
        return;
      }
    }
    if (*mode == "tailscale" && !c_.Tailnet().joined) {
      writeError(w, 400, "this machine is not on a tailnet");
      return;
    }
    if (auto s = route::Save(c_.Home, *mode); !s) {
      writeError(w, 500, s.error().text());
      return;
    }
    answer(w, route::Snapshot(c_.Home, reconnecting(), c_.Tailnet()));
    cycle_->ask();
  }

  RouteControl c_;
  std::shared_ptr<DelayedCycle> cycle_;
};

}  // namespace

DelayedCycle::DelayedCycle(std::function<void()> cycle, std::chrono::milliseconds delay)
    : cycle_(std::move(cycle)), delay_(delay) {
  thread_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (!due_) {
        cv_.wait(lock, stop, [&] { return due_.has_value(); });
        continue;
      }
      auto when = *due_;
      // A later ask moves the time on.
      cv_.wait_until(lock, stop, when, [&] { return !due_ || *due_ != when; });
      if (stop.stop_requested() || !due_ || *due_ != when) continue;
      if (std::chrono::steady_clock::now() < when) continue;
      due_.reset();
      lock.unlock();
      if (cycle_) cycle_();
      lock.lock();
    }
  });
}

DelayedCycle::~DelayedCycle() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void DelayedCycle::ask() {
  std::lock_guard lock(mu_);
  due_ = std::chrono::steady_clock::now() + delay_;
  cv_.notify_all();
}

nlohmann::ordered_json RouteControl::Snapshot() const {
  return route::Snapshot(Home, tunnel::to_json(Status()), Tailnet());
}

ReachServices NewReach(RelayControl relay, RouteControl route, std::chrono::milliseconds delay) {
  auto cycle = std::make_shared<DelayedCycle>(relay.Cycle, delay);
  return {std::make_shared<RelayService>(std::move(relay), cycle),
          std::make_shared<RouteService>(std::move(route), cycle)};
}

}  // namespace qv::agent
