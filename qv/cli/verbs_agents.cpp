// Coding agents: hooks, limits, past sessions, documents, CI, keep-awake and
// the orchestration verbs. The orchestration verbs check their flags here,
// against the tables the command line owns, before their work begins.
#include <algorithm>

#include "qv/cli/flags.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

namespace {

// The word after the first `word`, and the arguments after that.
struct Sub {
  std::string name;
  Args rest;
};
Sub subVerb(const Args& args, std::string_view word) {
  auto it = std::find(args.begin(), args.end(), word);
  if (it == args.end() || it + 1 == args.end()) return {};
  return {*(it + 1), Args(it + 2, args.end())};
}

void checkOrDie(const Args& args, const Args& rest, const FlagSpec& spec, const FlagHints* hints = nullptr) {
  if (auto msg = checkFlags(rest, spec, hints); !msg.empty()) die(args, msg);
}

}  // namespace

int skillHere(const Args&) { return notBuilt("--skill"); }
int usageCommand(const Args&) { return notBuilt("usage"); }
int historyCommand(const Args&) { return notBuilt("history"); }
int goalCommand(const Args&) { return notBuilt("goal"); }
int orchCommand(const Args&) { return notBuilt("orch"); }

int workerCommand(const Args& args) {
  auto sub = subVerb(args, "worker");
  if (sub.name == "start") checkOrDie(args, sub.rest, workerStartFlags(), &workerStartHints());
  return notBuilt("worker");
}

int taskCommand(const Args& args) {
  auto sub = subVerb(args, "task");
  if (sub.name == "create") checkOrDie(args, sub.rest, taskCreateFlags());
  if (sub.name == "start") checkOrDie(args, sub.rest, taskStartFlags(), &taskStartHints());
  return notBuilt("task");
}

int projectCommand(const Args& args) {
  auto sub = subVerb(args, "project");
  if (!sub.name.empty()) checkOrDie(args, sub.rest, projectFlags());
  return notBuilt("project");
}

int gateCommand(const Args&) { return notBuilt("gate"); }
int skillsCommand(const Args&) { return notBuilt("skills"); }
int pluginCommand(const Args&) { return notBuilt("plugin"); }
int docCommand(const Args&) { return notBuilt("doc"); }
int ciCommand(const Args&) { return notBuilt("ci"); }
int awakeCommand(const Args&) { return notBuilt("awake"); }

}  // namespace qv::cli
