// The orch family: its rows (orch, gate, goal, project) and the orch
// sub-verbs that make and reopen runs.
#include "qv/cli/orch/orch.h"

#include <cstdio>
#include <string_view>

#include "base/wire/orch_answers.h"
#include "qv/cli/help.h"
#include "qv/cli/orch/history.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/out.h"
#include "qv/orch/archive.h"

namespace qv::cli {

// Built on the first call and kept until the process ends, so the span handed back stays valid for
// every later caller.
std::span<const Verb> orchVerbs() {
  static const std::vector<Verb> t = [] {
    std::vector<SubVerb> orch = {
        {.name = "start", .run = orchStart, .flags = {{"--objective", true}}},
        {.name = "unarchive", .run = orchUnarchive},
        {.name = "accept-remote", .run = orchAcceptRemote},
        {.name = "status", .run = workerList, .flags = {{"--all", false}, {"--depth", true}}},
        {.name = "history",
         .run = orchHistory,
         .flags = {{"--run", true}, {"--all", false}, {"--limit", true}}},
    };
    // The sub-verb rows are gathered first because the orch row takes both its flags (`flagsOf`)
    // and its `subs` from them; a flag added to a sub-verb reaches the row that way.
    return std::vector<Verb>{
        {.name = "orch", .run = orchCommand, .flags = flagsOf(orch), .subs = orch, .json = true},
        gateVerb(),
        {.name = "goal",
         .run = goalCommand,
         .afterVerb = true,
         .flags = {{"--file", true}, {"--pane", true}}},
        projectVerb(),
    };
  }();
  return t;
}

// Without a sub-verb, or with a word that names none: the help.
int orchCommand(const Args& args) {
  std::string text = withHome(orchHelp());
  std::fwrite(text.data(), 1, text.size(), stdout);
  size_t at = wordAt(args, "orch");
  // Bare "qv orch" gives status 0; in {"orch", "foo"} a word follows index 0, so the status is 1.
  // npos is tested first because npos + 1 would wrap to 0.
  return at == std::string::npos || at + 1 >= args.size() ? 0 : 1;
}

int orchStart(const Args& args, bool json) {
  Here h = here(json);
  std::string objective = flagValue(args, "--objective").value_or("");
  // Asked for by name: a run archived under this pane makes way for a new one.
  auto run = ensureRun(h.pane, objective, true);
  if (!run) die(json, nlohmann::json::object(), run.error().text());
  // The objective fills an empty one and does not replace one that is set. It is tested again
  // inside Update, on the record handed to the callback, which may have gained an objective since
  // `run` was loaded.
  if (!objective.empty() && run->Objective.empty()) {
    run->Objective = objective;
    (void)orch::Update(run->ID, [&](orch::Run& r) -> base::Status {
      if (r.Objective.empty()) r.Objective = objective;
      return {};
    });
  }
  if (json) {
    printJSON(base::wire::OrchStarted{
        .coordinator = h.pane, .ok = true, .run = run->ID, .session = run->Session});
  } else {
    std::printf("  run %s, coordinator %s in %s\n", run->ID.c_str(), h.pane.c_str(),
                run->Session.c_str());
  }
  return 0;
}

int orchUnarchive(const Args& args, bool json) {
  // `operandsAfter` leaves out "orch" and the sub-verb, so the run's id is the first operand;
  // further operands are ignored.
  auto ops = operandsAfter(args, "orch");
  if (ops.empty()) die(json, nlohmann::json::object(), "qv orch unarchive <run>");
  const std::string& id = ops[0];
  if (auto s = orch::Unarchive(id); !s) die(json, nlohmann::json::object(), s.error().text());
  if (json) {
    printJSON(base::wire::OrchUnarchived{.ok = true, .run = id});
  } else {
    std::printf(
        "  %s is back: qv finds its agents by their keys within a few seconds (qv orch status)\n",
        id.c_str());
  }
  return 0;
}

}  // namespace qv::cli
