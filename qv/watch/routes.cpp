// The watcher's routes of the share's API.
#include "qv/watch/routes.h"

#include <chrono>
#include <cstdint>

#include "base/record.h"
#include "base/wire/error.h"
#include "qv/api/on_worker.h"
#include "qv/api/sub_routes.h"
#include "qv/stream/stream.h"
#include "qv/watch/prompt.h"

namespace qv::watch {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;

// A member that is missing or null counts as absent.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

bool asInt(const nlohmann::json& v, int& out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT32_MAX)) return false;
    out = static_cast<int>(u);
    return true;
  }
  auto i = v.get<int64_t>();
  if (i < INT32_MIN || i > INT32_MAX) return false;
  out = static_cast<int>(i);
  return true;
}

// The answers of an ask-tool prompt as a list of {"options", "text"}; nothing
// when the value is not such a list.
std::optional<ojson> askAnswers(const nlohmann::json& v) {
  if (!v.is_array()) return std::nullopt;
  ojson out = ojson::array();
  for (const auto& a : v) {
    ojson one = {{"options", ojson::array()}};
    if (!a.is_null()) {
      if (!a.is_object()) return std::nullopt;
      if (const auto* opts = member(a, "options")) {
        if (!opts->is_array()) return std::nullopt;
        for (const auto& o : *opts) {
          int i = 0;
          if (!asInt(o, i)) return std::nullopt;
          one["options"].push_back(i);
        }
      }
      if (const auto* t = member(a, "text")) {
        if (!t->is_string()) return std::nullopt;
        if (!t->get_ref<const std::string&>().empty()) one["text"] = t->get<std::string>();
      }
    }
    out.push_back(std::move(one));
  }
  return out;
}

void fail(api::ResponseWriter& w, int status, const char* message) {
  writeJSON(w, status, base::records::write(base::wire::ErrorAnswer{message}));
}

}  // namespace

void writeJSON(api::ResponseWriter& w, int status, const ojson& value) {
  api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"});
}

bool local(const api::Request& r) {
  return api::Local(r);
}

const api::SubRoutes<WatchRoutes::Route>& WatchRoutes::routes() {
  // The snapshot and the stream take only the watcher's lock, which no
  // holder keeps while it waits on the multiplexer; a hook hands what may
  // block to a worker itself (HookReads).
  static const api::SubRoutes<Route> kRoutes{
      {"GET", "/api/agents", {&WatchRoutes::snapshot, true}},
      {"GET", "/api/graph", {&WatchRoutes::graph}},
      {"GET", "/api/agents/stream", {&WatchRoutes::stream, true}},
      {"POST", "/api/hook", {&WatchRoutes::hook, true}},
      // The gates' own routes tell their paths and methods.
      {"", "/api/gates", {&WatchRoutes::gates}},
      {"", "/api/gates/{rest...}", {&WatchRoutes::gates}},
      {"", kAnswerPath, {&WatchRoutes::answerRoute}},
  };
  return kRoutes;
}

bool WatchPath(std::string_view path) {
  return WatchRoutes::routes().Takes(path);
}

bool WatchRoutes::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  // Another method on a path of the watcher's is not the watcher's.
  auto found = routes().Find(r);
  return found && (this->*found.handler->serve)(w, r, found.params);
}

bool WatchRoutes::Blocks(const api::Request& r) const {
  // What no row takes is declined at once.
  auto found = routes().Find(r);
  return found ? !found.handler->quick : found.status == 405;
}

bool WatchRoutes::snapshot(api::ResponseWriter& w, api::Request&, const api::PathParams&) {
  api::writeEncodedJSON(w, 200, w_->SnapshotJSON(), {"cache-control", "no-store"});
  return true;
}

bool WatchRoutes::graph(api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  if (!Graph || !GraphList) return false;
  std::string session = r.query.get("session");
  writeJSON(w, 200, session.empty() ? GraphList() : Graph(session));
  return true;
}

bool WatchRoutes::gates(api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  return Gates && Gates(w, r);
}

bool WatchRoutes::answerRoute(api::ResponseWriter& w, api::Request& r, const api::PathParams& p) {
  if (!Answer) return false;
  if (r.method != "POST") {
    fail(w, 405, "method not allowed");
  } else {
    answer(w, r, p.get("id"));
  }
  return true;
}

bool WatchRoutes::stream(api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  // The snapshot first; then every event after it, until the watcher drops
  // the queue (this client fell 256 events behind: it reconnects and starts
  // from a new snapshot) or the client goes.
  auto [snap, queue, stop] = w_->Subscribe();
  stream::Serve(w, r,
                {.first = {{"snapshot", snap.seq, ojson(snap)}}, .queue = queue, .stop = stop});
  return true;
}

bool WatchRoutes::hook(api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  if (!local(r)) {
    fail(w, 403, "local only");
    return true;
  }
  // Answered here, on the event loop, unless the event needs a file read or
  // a command first: only that part goes to a worker.
  auto e = ParseHookEvent(r.body);
  const bool reads = e && w_->HookReads(*e);
  auto answer = [watcher = w_, e = std::move(e)](api::ResponseWriter& w) {
    auto [status, body] = watcher->HookAnswer(e);
    writeJSON(w, status, body);
  };
  if (reads) {
    api::OnWorker(w, std::move(answer));
  } else {
    answer(w);
  }
  return true;
}

void WatchRoutes::answer(api::ResponseWriter& w, api::Request& r, const std::string& id) {
  nlohmann::json body = r.body.size() > kBodyLimit
                            ? nlohmann::json(nlohmann::json::value_t::discarded)
                            : nlohmann::json::parse(r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return fail(w, 400, "bad answer");
  if (const auto* list = member(body, "answers")) {
    auto answers = askAnswers(*list);
    if (!answers || answers->empty() || !AnswerSteps) return fail(w, 400, "bad answer");
    auto [status, reply] = AnswerSteps(id, *answers);
    return writeJSON(w, status, reply);
  }
  std::optional<int> option;
  std::optional<std::string> text;
  if (const auto* o = member(body, "option")) {
    int i = 0;
    if (!asInt(*o, i)) return fail(w, 400, "bad answer");
    option = i;
  }
  if (const auto* t = member(body, "text")) {
    if (!t->is_string()) return fail(w, 400, "bad answer");
    text = t->get<std::string>();
  }
  if (!option && !text) return fail(w, 400, "bad answer");
  auto [status, reply] =
      IsGate && AnswerGate && IsGate(id) ? AnswerGate(id, option, text) : Answer(id, option, text);
  writeJSON(w, status, reply);
}

}  // namespace qv::watch
