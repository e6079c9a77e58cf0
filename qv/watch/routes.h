// The watcher's routes of the share's API: the snapshot of the watched panes,
// their live stream, the hook intake, and the answer path of prompts. The
// share's router offers the requests of `WatchPath` that passed its access
// check.
//
// Graphs, decision gates and answers belong to services of their own; each is
// a function here, and a route whose function is not given is not served.
#pragma once

#include <functional>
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

class WatchRoutes : public api::Routes {
 public:
  explicit WatchRoutes(std::shared_ptr<Watcher> watcher) : w_(std::move(watcher)) {}

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  bool Blocks(const api::Request& r) const override;

  // The graph of one session ({v, seq, session, nodes, edges}) and the list
  // of session summaries ({v, seq, sessions}).
  std::function<ojson(const std::string& session)> Graph;
  std::function<ojson()> GraphList;
  // The gate routes: true when they answered the request.
  std::function<bool(api::ResponseWriter&, api::Request&)> Gates;
  // Whether a prompt id names a decision gate, and the gate's answer.
  std::function<bool(const std::string& id)> IsGate;
  std::function<Reply(const std::string& id, std::optional<int> option,
                      std::optional<std::string> text)>
      AnswerGate;
  // The answer to a prompt with an option and a text (each may be absent).
  std::function<Reply(const std::string& id, std::optional<int> option,
                      std::optional<std::string> text)>
      Answer;
  // The answer to an ask-tool prompt: one answer per question, never none.
  std::function<Reply(const std::string& id, const std::vector<AskAnswer>& answers)> AnswerSteps;
  // Sends the snapshot's body (status 200; its other headers set) as the
  // client takes it; unset: as it is.
  std::function<void(api::ResponseWriter&, const api::Request&, std::shared_ptr<const std::string>)>
      SendSnapshot;
  // Sets the four answer functions to the watcher's: prompts typed into
  // their panes, decision gates answered.
  void AnswerByWatcher();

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
  void answer(api::ResponseWriter& w, api::Request& r, const std::string& id);

  std::shared_ptr<Watcher> w_;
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
bool serveGates(Watcher& watcher, api::ResponseWriter& w, api::Request& r);

// The answers' JSON: the status, "application/json;charset=utf-8",
// "no-store", the value with its keys in their order and <, > and & escaped,
// and one line feed.
void writeJSON(api::ResponseWriter& w, int status, const ojson& value);

}  // namespace qv::watch
