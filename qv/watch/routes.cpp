// The watcher's routes of the share's API.
#include "qv/watch/routes.h"

#include <chrono>

#include "base/record.h"
#include "base/wire/agents.h"
#include "base/wire/error.h"
#include "base/wire/graph.h"
#include "base/wire/prompts.h"
#include "qv/api/on_worker.h"
#include "qv/api/sub_routes.h"
#include "qv/api/wire_routes.h"
#include "qv/stream/stream.h"
#include "qv/watch/prompt.h"

namespace qv::watch {

namespace {

void fail(api::ResponseWriter& w, int status, std::string_view message) {
  writeJSON(w, status, base::records::write(base::wire::ErrorAnswer{std::string(message)}));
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
  // block to a worker itself (HookIntake::Reads).
  namespace routes = base::wire::routes;
  // Every path below a gate's, its own rows' or not: the gates answer them.
  static const std::string kBelowGates =
      std::string(base::wire::stem_of(routes::gate)) + "{rest...}";
  static const api::SubRoutes<Route> kRoutes{
      {routes::agents.method, routes::agents.path, {&WatchRoutes::snapshot, true}},
      {routes::graph.method, routes::graph.path, {&WatchRoutes::graph}},
      {routes::agents_stream.method, routes::agents_stream.path, {&WatchRoutes::stream, true}},
      {routes::hook.method, routes::hook.path, {&WatchRoutes::hook, true}},
      // The gates' own routes tell their paths and methods.
      {"", routes::gates.path, {&WatchRoutes::gates}},
      {"", kBelowGates, {&WatchRoutes::gates}},
      {"", routes::prompt_answer.path, {&WatchRoutes::answerRoute}},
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

bool WatchRoutes::snapshot(api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  auto body = w_->SnapshotBody();
  w.header().set("cache-control", "no-store");
  w.header().set("content-type", "application/json;charset=utf-8");
  if (services_.sender) {
    services_.sender->Send(w, r, std::move(body));
  } else {
    w.WriteHeader(200);
    w.Write(*body);
  }
  return true;
}

bool WatchRoutes::graph(api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  if (!services_.graph) return false;
  std::string session = r.query.get("session");
  writeJSON(w, 200,
            session.empty() ? services_.graph->GraphList() : services_.graph->Graph(session));
  return true;
}

bool WatchRoutes::gates(api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  return services_.gates && services_.gates->Serve(w, r);
}

bool WatchRoutes::answerRoute(api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  if (!services_.answers) return false;
  const api::ServeHow how{
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup& miss) { fail(w, 405, miss.message()); },
      .body = [](const api::Request& r) { return AnswerBody(r.body); },
      .refuse = [](api::ResponseWriter& w, const api::Request&) { fail(w, 400, "bad answer"); },
  };
  return api::Serve(
      w, r, how,
      api::on(base::wire::routes::prompt_answer,
              [this](api::ResponseWriter& w, api::Request&, const api::PathParams& p,
                     const base::wire::PromptAnswerAsk& ask) { answer(w, p.get("id"), ask); }));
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
  const bool reads = e && w_->hooks().Reads(*e);
  auto answer = [watcher = w_, e = std::move(e)](api::ResponseWriter& w) {
    auto [status, body] = watcher->hooks().Answer(e);
    writeJSON(w, status, body);
  };
  if (reads) {
    api::OnWorker(w, std::move(answer));
  } else {
    answer(w);
  }
  return true;
}

void WatchRoutes::answer(api::ResponseWriter& w, const std::string& id,
                         const base::wire::PromptAnswerAsk& ask) {
  auto a = AnswerOf(ask);
  if (!a) return fail(w, 400, "bad answer");
  AnswerService& to = *services_.answers;
  auto [status, reply] = a->steps        ? to.AnswerSteps(id, *a->steps)
                         : to.IsGate(id) ? to.AnswerGate(id, a->option, a->text)
                                         : to.Answer(id, a->option, a->text);
  writeJSON(w, status, reply);
}

namespace {

class WatcherGraphs : public GraphService {
 public:
  explicit WatcherGraphs(std::shared_ptr<Watcher> w) : w_(std::move(w)) {}
  ojson Graph(const std::string& session) override { return w_->SessionGraph(session); }
  ojson GraphList() override { return w_->GraphList(); }

 private:
  std::shared_ptr<Watcher> w_;
};

// Decision gates: kept in the share's gates file, answered through the
// prompt answer path.
class WatcherGates : public GateService {
 public:
  explicit WatcherGates(std::shared_ptr<Watcher> w) : w_(std::move(w)) {}
  bool Serve(api::ResponseWriter& rw, api::Request& r) override {
    return serveGates(w_->gates(), rw, r);
  }

 private:
  std::shared_ptr<Watcher> w_;
};

// Prompts on agents' screens are answered by typing into their panes,
// decision gates through the same path.
class WatcherAnswers : public AnswerService {
 public:
  explicit WatcherAnswers(std::shared_ptr<Watcher> w) : w_(std::move(w)) {}
  Reply Answer(const std::string& id, std::optional<int> option,
               std::optional<std::string> text) override {
    return AnswerReply(w_->prompts().Answer(id, {.option = option, .text = std::move(text)}));
  }
  Reply AnswerSteps(const std::string& id, const std::vector<AskAnswer>& answers) override {
    return AnswerReply(w_->prompts().Answer(id, {.steps = answers}));
  }
  bool IsGate(const std::string& id) override { return w_->gates().Is(id); }
  Reply AnswerGate(const std::string& id, std::optional<int> option,
                   std::optional<std::string> text) override {
    return AnswerReply(w_->gates().Answer(id, option, std::move(text)));
  }

 private:
  std::shared_ptr<Watcher> w_;
};

}  // namespace

RouteServices WatcherServices(const std::shared_ptr<Watcher>& watcher,
                              std::shared_ptr<SnapshotSender> sender) {
  return {.graph = std::make_shared<WatcherGraphs>(watcher),
          .gates = std::make_shared<WatcherGates>(watcher),
          .answers = std::make_shared<WatcherAnswers>(watcher),
          .sender = std::move(sender)};
}

Reply AnswerReply(const AnswerResult& a) {
  using base::records::write;
  auto error = [](int status, const char* text) {
    return Reply{status, write(base::wire::ErrorAnswer{text})};
  };
  switch (a.outcome) {
    case AnswerOutcome::done:
      if (a.gate) {
        const GateTold& g = *a.gate;
        return {200, write(base::wire::GateAnswered{
                         .id = a.id,
                         .answer = g.answer,
                         .told = g.told,
                         .recordError = g.recordError,
                         .recorded = g.recordError ? std::nullopt : g.recorded})};
      }
      return {200, write(base::wire::PromptAnswered{.id = a.id, .confirmed = a.confirmed})};
    case AnswerOutcome::already:
      return {200, write(base::wire::PromptAlready{.id = a.id})};
    case AnswerOutcome::bad:
      return error(400, "bad answer");
    case AnswerOutcome::unknown:
      return error(404, "no such prompt");
    case AnswerOutcome::ended:
      return {409, write(base::wire::PromptEnded{.reason = a.reason})};
    case AnswerOutcome::stale:
      return error(409, "stale");
    case AnswerOutcome::readsOther:
      return {422, write(base::wire::PromptReadsOther{.question = a.question})};
    case AnswerOutcome::typingFailed:
      return error(502, "typing failed");
  }
  return error(500, "answer failed");
}

}  // namespace qv::watch
