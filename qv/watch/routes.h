// The watcher's routes of the share's API: the snapshot of the watched panes,
// their live stream, the hook intake, and the answer path of prompts. The
// share's router offers the requests of `WatchPath` that passed its access
// check.
//
// Graphs, decision gates and answers belong to parts of their own, which the
// routes reach through their interfaces (RouteServices).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/api/http.h"
#include "qv/watch/answer.h"
#include "qv/watch/watcher.h"

namespace qv::api {
class PathParams;
template <class Handler>
class SubRoutes;
}  // namespace qv::api

namespace qv::watch {

// The owner's request (proved by token, or a share without access control)
// that came through no tunnel (`api::Local`).
bool local(const api::Request& r);

// (HTTP status, JSON body) of an answer.
using Reply = std::pair<int, ojson>;

// The paths the watcher's routes take: the snapshot and its stream, the
// graph, the hook intake, the gates and the answers of prompts.
bool WatchPath(std::string_view path);

// What the routes hand on beyond the watcher's record, each the interface
// of the part that answers it. A route whose part is absent is not served:
// it is left to the share's next routes.
//
// The graph of one session ({v, seq, session, nodes, edges}) and the list of
// session summaries ({v, seq, sessions}).
class GraphService {
 public:
  virtual ~GraphService() = default;
  virtual ojson Graph(const std::string& session) = 0;
  virtual ojson GraphList() = 0;
};

// The gate routes: true when they answered the request.
class GateService {
 public:
  virtual ~GateService() = default;
  virtual bool Serve(api::ResponseWriter& w, api::Request& r) = 0;
};

// The answers of prompts: with an option and a text (each may be absent),
// or for an ask-tool prompt one answer per question (never none); whether a
// prompt id names a decision gate, and the gate's answer.
class AnswerService {
 public:
  virtual ~AnswerService() = default;
  virtual Reply Answer(const std::string& id, std::optional<int> option,
                       std::optional<std::string> text) = 0;
  virtual Reply AnswerSteps(const std::string& id, const std::vector<AskAnswer>& answers) = 0;
  virtual bool IsGate(const std::string& id) = 0;
  virtual Reply AnswerGate(const std::string& id, std::optional<int> option,
                           std::optional<std::string> text) = 0;
};

// Sends the snapshot's body (status 200; its other headers set) as the
// client takes it.
class SnapshotSender {
 public:
  virtual ~SnapshotSender() = default;
  virtual void Send(api::ResponseWriter& w, const api::Request& r,
                    std::shared_ptr<const std::string> body) = 0;
};

struct RouteServices {
  std::shared_ptr<GraphService> graph;
  std::shared_ptr<GateService> gates;
  std::shared_ptr<AnswerService> answers;
  std::shared_ptr<SnapshotSender> sender;  // absent: the body as it is
};

// The watcher's own parts: its graphs, its decision gates' routes, and the
// answers of its prompts (typed into their panes) and gates; `sender` as
// given.
RouteServices WatcherServices(const std::shared_ptr<Watcher>& watcher,
                              std::shared_ptr<SnapshotSender> sender = nullptr);

class WatchRoutes : public api::Routes {
 public:
  explicit WatchRoutes(std::shared_ptr<Watcher> watcher, RouteServices services = {})
      : w_(std::move(watcher)), services_(std::move(services)) {}

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  bool Blocks(const api::Request& r) const override;

 private:
  // A route: false when it leaves the request to the share's next routes;
  // a quick one never blocks.
  struct Route {
    bool (WatchRoutes::*serve)(api::ResponseWriter&, api::Request&, const api::PathParams&);
    bool quick = false;
  };
  static const api::SubRoutes<Route>& routes();
  friend bool WatchPath(std::string_view path);

  bool snapshot(api::ResponseWriter& w, api::Request& r, const api::PathParams&);
  bool graph(api::ResponseWriter& w, api::Request& r, const api::PathParams&);
  bool stream(api::ResponseWriter& w, api::Request& r, const api::PathParams&);
  bool hook(api::ResponseWriter& w, api::Request& r, const api::PathParams&);
  bool gates(api::ResponseWriter& w, api::Request& r, const api::PathParams&);
  bool answerRoute(api::ResponseWriter& w, api::Request& r, const api::PathParams& p);
  void answer(api::ResponseWriter& w, const std::string& id,
              const base::wire::PromptAnswerAsk& ask);

  std::shared_ptr<Watcher> w_;
  RouteServices services_;
};

// The HTTP answer to an answer's result: 200 {ok, id, confirmed} (a gate's:
// {ok, id, answer, told[, recordError|recorded]}) or {ok, id, already}, 400
// "bad answer", 404 "no such prompt", 409 {"error":"answered","reason"} or
// "stale", 422 {"error":"stale","question"} (the screen shows another
// question now: that one), 502 "typing failed".
Reply AnswerReply(const AnswerResult& a);

// The decision gates' routes: GET and POST /api/gates, GET /api/gates/<id>
// and POST /api/gates/<id>/cancel; false for any other path. Opening a gate
// takes a local request.
bool serveGates(GateBook& gates, api::ResponseWriter& w, api::Request& r);

// The answers' JSON: the status, "application/json;charset=utf-8",
// "no-store", the value with its keys in their order and <, > and & escaped,
// and one line feed.
void writeJSON(api::ResponseWriter& w, int status, const ojson& value);

}  // namespace qv::watch
