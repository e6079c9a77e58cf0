// Coding agents: the agent verbs not built yet (orch and worker live in
// orch_verbs.cpp, task in task_verbs.cpp, goal in goal_verb.cpp). Their
// flags are checked by the dispatcher, against the verb table, before they
// run.
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

int skillHere(const Args&) {
  return notBuilt("--skill");
}

int gateCommand(const Args&) {
  return notBuilt("gate");
}
int skillsCommand(const Args&) {
  return notBuilt("skills");
}
int pluginCommand(const Args&) {
  return notBuilt("plugin");
}

}  // namespace qv::cli
