// What this machine keeps and answers when it hosts workers for
// coordinators on other machines: the accept switch, and `RemoteHosting`,
// the routes under /api/orch/workers that other machines call.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/api/http.h"
#include "qv/api/sub_routes.h"
#include "qv/orch/owned_tasks.h"
#include "qv/orch/panes.h"

namespace qv::orch {

struct RemoteStartRequest {
  std::string Agent, Task, Name, Parent, Run, Cwd, Session;
  std::vector<std::string> Owns;
  bool Worktree = false, AnySize = false;
  std::string Fan;
  int Depth = 0, Chain = 0;
};
RemoteStartRequest startRequestFrom(const nlohmann::json& j);

struct RemoteWorker {
  std::string ID, Name, Run, Parent, Agent;
  int Window = 0;
  std::string Key, Stage, Error, State;
  int64_t Since = 0;
  bool Done = false;
  std::string Outcome, StopReason, StopWhy;
  int64_t ResetsAt = 0;
  std::string Summary;
  int64_t Sent = 0;
  std::string Task, Branch;
  bool Exited = false;
  std::optional<TeamInfo> Team;
  std::string About, Brief, BriefState;
  int64_t BriefAt = 0;
};
nlohmann::ordered_json toJSON(const RemoteWorker& w);

// <home>/orch/accept-remote: there, this machine takes workers.
std::string acceptFile();
bool AcceptRemote();
base::Status SetAcceptRemote(bool on);

// Whether the request may use the worker routes, and the refusal's text: a
// request that names another machine (X-Qv-From) while this one accepts,
// or one of this machine's own that passed the token check.
std::pair<bool, std::string> remoteAllowed(const api::Request& r);

class Adopter;

// The routes under /api/orch/workers, for the coordinators of other
// machines: starting a worker here (a window, its pane options, the task
// typed in the background), reading one back, and acting on it for its
// parent's machine. It lives in the service it is given and works through
// it, its lock included.
class RemoteHosting {
 public:
  explicit RemoteHosting(Adopter& a) : a_(a) {}

  // Whether the request was one of the worker routes, answered.
  bool Serve(api::ResponseWriter& w, api::Request& r);

  // Opens a window for a worker of a coordinator elsewhere and types its
  // task in the background: the worker, the status and the error.
  std::tuple<RemoteWorker, int, std::optional<base::Error>> Start(const base::Context& ctx,
                                                                  const RemoteStartRequest& q);
  base::Result<RemoteWorker> WorkerOf(const base::Context& ctx, const std::string& id);

 private:
  // One request to a route: the answer, the request, its hold, the machine
  // that asks (X-Qv-From) and the pane the path names.
  struct Call {
    api::ResponseWriter& w;
    api::Request& r;
    base::Context ctx;
    std::string from, id;
  };
  using Handler = void (RemoteHosting::*)(Call&);

  void start(Call& c);
  void byKey(Call& c);
  void read(Call& c);
  void send(Call& c);
  void adopt(Call& c);
  void release(Call& c);
  void about(Call& c);
  void name(Call& c);
  void stop(Call& c);
  // The pane when it is a worker here for the machine that asks; answered
  // otherwise.
  std::optional<Pane> ownRow(Call& c, const std::string& reasonWhenGone);
  void deliverTask(std::stop_token stop, const std::string& pane, const std::string& taskPath);

  static const api::SubRoutes<Handler>& routes();

  Adopter& a_;
  // How far each start of a worker for another machine has come; under the
  // service's lock, as the start that writes it first.
  struct Stage {
    std::string stage, err;
  };
  std::map<std::string, Stage> starting_;
  // Last: its threads stop and end before the members they use go.
  OwnedTasks tasks_;
};

}  // namespace qv::orch
