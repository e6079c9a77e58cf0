// What this machine keeps and answers when it hosts workers for
// coordinators on other machines.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/api/http.h"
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

}  // namespace qv::orch
