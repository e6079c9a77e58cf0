// The worktree routes of the orchestration service: every run's worktrees
// with the reading agents open on them, questions put to a reading agent,
// a worker's changes with its fan, and the pick of one member.
#pragma once

#include <map>
#include <stop_token>
#include <string>
#include <utility>

#include "base/context.h"
#include "qv/api/http.h"
#include "qv/orch/options.h"
#include "qv/orch/owned_tasks.h"

namespace qv::orch {

class Adopter;
struct AskResult;

// It lives in the service it is given and works through it, its lock
// included (trees.cpp, pick.cpp).
class TreeRoutes {
 public:
  explicit TreeRoutes(Adopter& a) : a_(a) {}

  // GET /api/orch/trees, GET and POST /api/orch/ask, GET /api/orch/diff and
  // POST /api/orch/pick: whether the request was one of them, answered.
  bool Serve(api::ResponseWriter& w, api::Request& r);

  // The pane of the reading agent open on a worktree, or empty.
  std::string askerOf(const base::Context& ctx, const std::string& tree);
  // Puts a question about a worktree to its reading agent, opening one when
  // none is open; the typing goes on in a task of its own.
  Outcome<AskResult> Ask(const base::Context& ctx, const std::string& tree,
                         const std::string& question, const std::string& agent,
                         const std::string& session);
  // Stage and error of the last question typed into the pane.
  std::pair<std::string, std::string> AskStage(const std::string& pane);

 private:
  bool serveTrees(api::ResponseWriter& w, api::Request& r);
  bool serveDiff(api::ResponseWriter& w, api::Request& r);
  void deliverAsk(std::stop_token stop, const std::string& pane, const std::string& text);

  Adopter& a_;
  // The stage of the last question typed into each reading pane; under the
  // service's lock.
  struct Asking {
    std::string stage, err;
  };
  std::map<std::string, Asking> asking_;
  // Last: its threads stop and end before the members they use go.
  OwnedTasks tasks_;
};

}  // namespace qv::orch
