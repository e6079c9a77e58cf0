#include "qv/usage/service.h"

#include <condition_variable>

#include "base/wire/usage.h"
#include "qv/api/wire_routes.h"
#include "qv/usage/guard.h"
#include "qv/usage/poll.h"

namespace qv::usage {

namespace {

using ojson = nlohmann::ordered_json;

void answer(api::ResponseWriter& w, int status, const ojson& body,
            std::initializer_list<std::string_view> more = {}) {
  w.header().set("cache-control", "no-store");
  api::writeOrderedJSON(w, status, body, more);
}

void failure(api::ResponseWriter& w, int status, const std::string& message,
             std::initializer_list<std::string_view> more = {}) {
  w.header().set("cache-control", "no-store");
  api::writeError(w, status, message, more);
}

// The text of the object the body begins with (after blanks); empty when it
// does not end within the body.
std::string firstObject(std::string_view body) {
  size_t i = body.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || body[i] != '{') return "";
  int depth = 0;
  bool inString = false;
  for (size_t k = i; k < body.size(); ++k) {
    char c = body[k];
    if (inString) {
      if (c == '\\')
        ++k;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return std::string(body.substr(i, k + 1 - i));
    }
  }
  return "";
}

}  // namespace

Report Service::report() {
  std::lock_guard lock(mu_);
  const int64_t t = now(o_.env);
  if (last_ && t - at_ < 2000 && t >= at_) return *last_;
  last_ = Read(o_.env);
  at_ = t;
  return *last_;
}

std::optional<std::vector<Agent>> Service::ForHeartbeat() {
  if (PollOff(o_.env)) return std::nullopt;
  std::vector<Agent> out;
  for (auto& a : report().agents)
    if (!a.windows.empty()) out.push_back(std::move(a));
  if (out.empty()) return std::nullopt;
  return out;
}

ojson Service::guardJSON(const Report& r) {
  GuardConfig cfg = ReadGuard(o_.env);
  return toJSON(GuardStatus(cfg.on, cfg, r.agents, r.levels, now(o_.env)));
}

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .admit = api::OwnerAdmits(o_.IsOwner,
                                [](api::ResponseWriter& w) { failure(w, 403, "read-only"); }),
      .miss =
          [](api::ResponseWriter& w, const api::RouteLookup& miss) {
            failure(w, 405, "method not allowed", {"Allow", miss.allow});
          },
      // The first JSON value within the first 4096 bytes; what follows it
      // is not read.
      .body =
          [](const api::Request& r) {
            return nlohmann::json::parse(firstObject(std::string_view(r.body).substr(0, 4096)),
                                         nullptr, false);
          },
      .refuse = [](api::ResponseWriter& w,
                   const api::Request&) { failure(w, 400, R"(want {"on": true|false})"); },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::usage,
              [this](api::ResponseWriter& w, api::Request&) {
                Report rep = report();
                ojson j = toJSON(rep);
                struct Guarded {
                  ojson guard;
                };
                base::wire::write_fields_into(j, base::wire::usage_guard_fields<Guarded>(),
                                              Guarded{guardJSON(rep)});
                answer(w, 200, j);
              }),
      api::on(routes::usage_guard, [this](api::ResponseWriter& w,
                                          api::Request&) { answer(w, 200, guardJSON(report())); }),
      api::on(routes::usage_guard_set,
              [this](api::ResponseWriter& w, api::Request&, const base::wire::GuardAsk& asked) {
                if (auto s = SetGuard(asked.on, o_.env); !s) {
                  failure(w, 500, s.error().text());
                  return;
                }
                answer(w, 200, guardJSON(report()));
              }));
}

void Service::Run(std::stop_token stop, std::chrono::milliseconds tick,
                  std::function<bool(std::chrono::milliseconds, std::stop_token)> wait) {
  if (!o_.Crossed) return;
  if (!wait)
    wait = [](std::chrono::milliseconds d, std::stop_token st) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      return !cv.wait_for(lock, st, d, [] { return false; }) && !st.stop_requested();
    };
  Alerts alerts(o_.env);
  do {
    Report r = Read(o_.env);
    for (const auto& c : alerts.Check(r.agents, r.levels, now(o_.env))) o_.Crossed(c);
  } while (wait(tick, stop));
}

}  // namespace qv::usage
