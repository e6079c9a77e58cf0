// The "orch" and "worker" verbs: their sub-verb tables and the sub-verbs
// that make and reopen runs.
#include "qv/cli/orch_verbs.h"

#include <cstdio>
#include <string_view>

#include "qv/cli/help.h"
#include "qv/cli/orch_history.h"
#include "qv/cli/orch_ops.h"
#include "qv/cli/orch_remote.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/cli/worker_brief.h"
#include "qv/cli/worker_fan.h"
#include "qv/cli/worker_inbox.h"
#include "qv/cli/worker_list.h"
#include "qv/cli/worker_names.h"
#include "qv/cli/worker_own.h"
#include "qv/cli/worker_question.h"
#include "qv/cli/worker_read.h"
#include "qv/cli/worker_send.h"
#include "qv/cli/worker_start.h"
#include "qv/cli/worker_stop.h"
#include "qv/cli/worker_trees.h"
#include "qv/cli/worker_wait.h"
#include "qv/orch/archive.h"

namespace qv::cli {

namespace {

struct SubVerb {
  std::string_view word;
  OrchHandler run;
};

// Every sub-verb word of "orch"; chosen by exact word.
// clang-format off: one sub-verb a line.
const std::vector<SubVerb>& orchVerbs() {
  static const std::vector<SubVerb> t = {
      {"start", orchStart},   {"unarchive", orchUnarchive}, {"accept-remote", acceptRemote},
      {"status", workerList}, {"history", orchHistory},
  };
  return t;
}

// Every sub-verb word of "worker" (23 words); release shares adopt's
// handler, and diff, merge and clean share one.
const std::vector<SubVerb>& workerVerbs() {
  static const std::vector<SubVerb> t = {
      {"start", workerStart}, {"rename", workerRename}, {"about", workerAbout},
      {"brief", workerBrief},

      {"wait", workerWait},   {"read", workerRead},     {"send", workerSend},
      {"done", workerDone},   {"list", workerList},

      {"stop", workerStop},   {"adopt", workerAdopt},   {"release", workerAdopt},
      {"own", workerOwn},     {"inbox", workerInbox},   {"question", workerQuestion},
      {"reply", workerReply}, {"trees", workerTrees},   {"diff", workerTree},
      {"ask", workerAsk},     {"merge", workerTree},    {"clean", workerTree},
      {"fan", workerFanList}, {"pick", workerPick},
  };
  return t;
}
// clang-format on

int dispatch(const Args& args, std::string_view word, const std::vector<SubVerb>& table) {
  bool json = hasJSON(args);
  size_t at = wordAt(args, word);
  if (at == std::string::npos || at + 1 >= args.size()) {
    std::fwrite(orchHelp().data(), 1, orchHelp().size(), stdout);
    return 0;
  }
  const std::string& sub = args[at + 1];
  for (const SubVerb& s : table) {
    if (s.word != sub) continue;
    return s.run(args, json);
  }
  std::fwrite(orchHelp().data(), 1, orchHelp().size(), stdout);
  return 1;
}

}  // namespace

int orchCommand(const Args& args) {
  return dispatch(args, "orch", orchVerbs());
}

int workerCommand(const Args& args) {
  return dispatch(args, "worker", workerVerbs());
}

int orchStart(const Args& args, bool json) {
  Here h = here(json);
  std::string objective = flagValue(args, "--objective").value_or("");
  // Asked for by name: a run archived under this pane makes way for a new one.
  auto run = ensureRun(h.pane, objective, true);
  if (!run) die(json, nlohmann::json::object(), run.error().text());
  if (!objective.empty() && run->Objective.empty()) {
    run->Objective = objective;
    (void)orch::Update(run->ID, [&](orch::Run& r) -> base::Status {
      if (r.Objective.empty()) r.Objective = objective;
      return {};
    });
  }
  if (json) {
    printJSON(nlohmann::json{
        {"ok", true}, {"run", run->ID}, {"coordinator", h.pane}, {"session", run->Session}});
  } else {
    std::printf("  run %s, coordinator %s in %s\n", run->ID.c_str(), h.pane.c_str(),
                run->Session.c_str());
  }
  return 0;
}

int orchUnarchive(const Args& args, bool json) {
  auto ops = operandsAfter(args, "orch");
  if (ops.empty()) die(json, nlohmann::json::object(), "qv orch unarchive <run>");
  const std::string& id = ops[0];
  if (auto s = orch::Unarchive(id); !s) die(json, nlohmann::json::object(), s.error().text());
  if (json) {
    printJSON(nlohmann::json{{"ok", true}, {"run", id}});
  } else {
    std::printf(
        "  %s is back: qv finds its agents by their keys within a few seconds (qv orch status)\n",
        id.c_str());
  }
  return 0;
}

}  // namespace qv::cli
