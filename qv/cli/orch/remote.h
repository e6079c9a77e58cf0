// Workers on other machines of the account, as the orchestration verbs reach
// them: the machine a text names (the account's list read once a process),
// an open client of that machine's share (one per machine a process), one
// call to it, a remote worker's state as a pane row, and the switch that
// lets this machine take workers from the others (`orch accept-remote`).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/wire/orch_answers.h"
#include "qv/account/control.h"
#include "qv/cli/orch/panes.h"
#include "qv/orch/hosting.h"
#include "qv/remote/remote.h"

namespace qv::cli {

// "%N", or a remote id "<machine>/%N".
bool isWorkerID(std::string_view s);

// The account's machine, by slug, else by name or host name ignoring case.
base::Result<account::Machine> resolveMachine(const std::string& text);
// The machine's name for a slug, else the slug.
std::string machineLabel(const std::string& slug);
// The account's machines (read at most once a process, twice on failure);
// none when they cannot be read.
const std::optional<std::vector<account::Machine>>& accountMachines();

// An open client of the machine's share, or the verb fails through `die`
// (not signed in, no such machine, this machine, not opened).
std::shared_ptr<remote::Client> remoteClient(const std::string& machine, bool json,
                                             const nlohmann::json& answer);
// The same without `die` and without refusing this machine.
base::Result<std::shared_ptr<remote::Client>> tryRemoteClient(const std::string& machine);
// One call under a 90 s deadline.
remote::Reply remoteDo(remote::Client& client, const std::string& method, const std::string& path,
                       const nlohmann::json* body = nullptr, nlohmann::json* into = nullptr);

// What another machine's share answers of a worker it hosts, read as that
// share writes it: a field of another type reads as empty, a number with a
// fraction as its whole part; nothing but empty fields from what is no
// object.
orch::RemoteWorker hostedWorker(const nlohmann::json& j);

// A pane id as one element of a path ("%" written "%25").
std::string pathEscape(std::string_view s);

// A remote worker as a pane row with the share-style state and since, and
// the team it leads there; no row (and no error) when it has exited there.
struct RemoteRow {
  std::optional<OrchPane> row;
  std::string state;
  int64_t since = 0;
  std::optional<base::wire::WorkerTeam> team;
};
base::Result<RemoteRow> remoteWorker(const std::string& id);

// The reason a share's /api/version answer gives why it cannot take
// workers; "" when it can, or says nothing.
std::string cannotTakeWorkers(const nlohmann::json& version);

// One row of the worker list for each worker of the run on another machine
// (its state asked of that machine; "unreachable" when it cannot be).
std::vector<base::wire::WorkerListRow> remoteRows(const std::string& run, bool json);

// A list row's brief from its pane (or another machine's answer for it):
// none unless the brief has a state.
void withBrief(base::wire::WorkerListRow& row, const OrchPane& pane);

// Whether a parent on another machine is still there and in the run.
struct ParentStatus {
  bool gone = false;
  std::string now;  // the run's coordinator there now, "<machine>/%N", when it moved
  bool answered = false;
};
ParentStatus parentHere(const std::string& parent, const std::string& run);

// worker stop of a worker on another machine: its machine closes its pane.
int remoteStop(const std::string& id, bool json);

// orch accept-remote on|off|status.
int orchAcceptRemote(const std::vector<std::string>& args, bool json);

}  // namespace qv::cli
