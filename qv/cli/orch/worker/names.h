// Worker arguments turned into worker ids: "%N" as it is, "<machine>/%N"
// with the machine written by its slug, and names ("<name>" or
// "<machine>/<name>") looked for among the calling pane's own workers first,
// then every worker known here; a name that fits two workers resolves to
// nothing. And `qv worker rename`, through the share.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire/orch_answers.h"
#include "qv/account/control.h"

namespace qv::cli {

// A worker a name may mean.
struct Candidate {
  std::string ID, Name, Machine, Parent, Status;
};
base::wire::WorkerCandidate candidateRow(const Candidate& c);

// Why an argument names no one worker: several fit (`ambiguous`), none fits
// (`names`, the names that were searched, when `noWorker`), or `message`.
struct ResolveError {
  std::string message;
  std::vector<Candidate> ambiguous;
  bool noWorker = false;
  std::vector<std::string> names;
};

// The id an argument names (see the top of this file).
std::expected<std::string, ResolveError> resolveWorkerID(const std::string& arg);
// The same, or the verb ends (the ambiguous list on standard error without
// --json); the failure's fields hold "arg" as typed.
std::string resolveWorker(const std::string& arg, bool json);
// Every argument that is no flag (nor a value flag's value), resolved.
std::vector<std::string> resolveArgs(const std::vector<std::string>& args, bool json);

// Live local workers from the pane table, then workers on other machines
// from the run records (newest run first, each id once).
std::vector<Candidate> knownWorkers();
// The candidates the name fits, only the caller's own (down its chain of
// workers, 16 levels) when any of them fits.
std::vector<Candidate> matchName(const std::string& want, const std::string& self,
                                 const std::vector<Candidate>& cands);
struct SplitName {
  std::string machine, name;
  bool ok = false;
};
SplitName splitName(std::string_view arg);
// TMUX_PANE when TMUX is set, else "".
std::string selfPane();
std::vector<std::string> names(const std::vector<Candidate>& cands);
void statuses(std::vector<Candidate>& cands);
// "name (%N)" for a local pane with a name, else the id.
std::string named(const std::string& id);
// The first machine of the list the cleaned name would be taken for.
std::optional<account::Machine> machineCalled(const std::string& name,
                                              const std::vector<account::Machine>& machines);

// qv worker rename <id> <name>
int workerRename(const std::vector<std::string>& args, bool json);

}  // namespace qv::cli
