#include "qv/ui/client.h"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/http_request.h"
#include "base/record.h"
#include "base/url.h"
#include "base/wire/agents.h"
#include "base/wire/ci.h"
#include "base/wire/error.h"
#include "base/wire/machines.h"
#include "base/wire/metrics.h"
#include "base/wire/panes.h"
#include "base/wire/sessions.h"
#include "base/wire/usage.h"
#include "base/wire/version.h"
#include "base/wire/windows.h"
#include "qv/ui/ci.h"
#include "qv/ui/draw.h"

namespace qv::ui {

namespace routes = base::wire::routes;

std::string statusLine(int status) {
  static const std::pair<int, const char*> kReasons[] = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
  };
  for (auto& [code, text] : kReasons)
    if (code == status) return fmt::format("{} {}", code, text);
  return fmt::format("{} status code {}", status, status);
}

int Client::port() const {
  std::lock_guard l(mu_);
  return port_;
}

std::pair<int, std::string> Client::where() const {
  std::lock_guard l(mu_);
  return {port_, token_};
}

bool Client::follow() {
  if (!finder_) return false;
  auto now = finder_();
  if (!now) return false;
  std::lock_guard l(mu_);
  if (now->first == port_ && now->second == token_) return false;
  port_ = now->first;
  token_ = now->second;
  return true;
}

base::Status Client::request(const std::string& method, const std::string& path,
                             const nlohmann::json* body, nlohmann::json* json,
                             std::string* raw) const {
  base::HttpRequest r;
  r.method = method;
  auto [port, token] = where();
  r.port = port;
  r.target = path;
  r.headers = {{"x-quorvel-token", token}};
  if (body) {
    r.headers.emplace_back("content-type", "application/json");
    r.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  r.limit = std::chrono::milliseconds(kRequestLimitMs);
  r.body_cap = kAnswerCap;
  r.cut_at_cap = true;
  auto a = base::http_request(r);
  if (!a) return base::fail(a.error());
  if (a->status < 200 || a->status > 299) {
    auto e =
        base::records::read<base::wire::ErrorAnswer>(nlohmann::json::parse(a->body, nullptr, false))
            .value_or(base::wire::ErrorAnswer{});
    if (!e.error.empty()) {
      // The share names documents not yet in a vault by the answer's reason.
      bool flat = e.reason == "not-migrated";
      return base::fail(flat ? base::ErrorKind::NotMigrated : base::ErrorKind::None, e.error);
    }
    return base::fail(statusLine(a->status));
  }
  if (raw) *raw = std::move(a->body);
  if (json) {
    auto v = nlohmann::json::parse(a->body, nullptr, false);
    if (v.is_discarded()) return base::fail("the answer is not JSON");
    *json = std::move(v);
  }
  return {};
}

Snap Client::fetch(const Snap* previous, bool more) const {
  Snap s;
  s.at = nowMs();
  if (previous) {
    s.machines = previous->machines;
    s.elsewhere = previous->elsewhere;
    s.ci = previous->ci;
  }
  {
    nlohmann::json j;
    if (auto st = request(std::string(routes::sessions.method), std::string(routes::sessions.path),
                          nullptr, &j);
        !st)
      s.err = st.error();
    else
      s.sessions = decodeSessions(j);
  }
  std::mutex mu;
  {
    std::vector<std::jthread> tasks;
    // A route asked by its row, `query` after its path.
    auto get = [this](const auto& route,
                      const std::string& query = {}) -> std::optional<nlohmann::json> {
      nlohmann::json j;
      if (!request(std::string(route.method), std::string(route.path) + query, nullptr, &j))
        return std::nullopt;
      return j;
    };
    tasks.emplace_back([&] {
      if (auto j = get(routes::version)) s.version = decodeVersion(*j);
    });
    tasks.emplace_back([&] {
      if (auto j = get(routes::agents)) s.agents = decodeAgents(*j);
    });
    tasks.emplace_back([&] {
      if (auto j = get(routes::usage)) s.usage = decodeUsage(*j);
    });
    tasks.emplace_back([&] {
      if (auto j = get(routes::metrics)) s.metrics = decodeMetrics(*j);
    });
    if (more) {
      tasks.emplace_back([&] {
        if (auto j = get(routes::machines)) {
          auto m = decodeMachines(*j);
          std::lock_guard l(mu);
          s.machines = std::move(m);
        }
      });
      tasks.emplace_back([&] {
        if (auto j = get(routes::machines_agents)) {
          auto m = decodeElsewhere(*j);
          std::lock_guard l(mu);
          s.elsewhere = std::move(m);
        }
      });
    }
    for (const auto& sess : s.sessions) {
      std::string name = sess.name;
      tasks.emplace_back([&, name] {
        std::vector<Window> w;
        std::vector<Pane> p;
        if (auto j = get(routes::windows, "?session=" + base::query_escape(name)))
          w = decodeWindows(*j);
        if (auto j = get(routes::panes, "?session=" + base::query_escape(name)))
          p = decodePanes(*j);
        std::lock_guard l(mu);
        s.windows[name] = std::move(w);
        s.panes[name] = std::move(p);
      });
    }
  }  // every task joined
  if (!more) return s;

  std::map<std::string, std::string> ciPanes;  // ciKey -> pane id
  for (const auto& [session, windows] : s.windows) {
    const auto& panes = s.panes[session];
    for (const auto& w : windows) {
      if (w.repo.empty()) continue;
      for (const auto& p : panes) {
        if (p.windowId == w.id || (p.windowId.empty() && p.window == w.index)) {
          ciPanes[ciKey(session, w.index)] = p.id;
          break;
        }
      }
    }
  }
  std::map<std::string, CiCheckout> ci;
  {
    std::vector<std::jthread> tasks;
    for (const auto& [key, pane] : ciPanes) {
      tasks.emplace_back([&, key, pane] {
        nlohmann::json j;
        if (!request(
                std::string(routes::actions.method),
                std::string(routes::actions.path) + "?limit=10&pane=" + base::query_escape(pane),
                nullptr, &j))
          return;
        auto c = decodeCheckout(j);
        if (c.state != "ok") return;
        std::lock_guard l(mu);
        ci[key] = std::move(c);
      });
    }
  }
  s.ci = std::move(ci);
  return s;
}

}  // namespace qv::ui
