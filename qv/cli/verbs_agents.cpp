// Coding agents: the agent verbs not built yet (orch and worker live in
// orch_verbs.cpp). Their flags are checked by the dispatcher, against
// the verb table, before they run.
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

int goalCommand(const Args&) {
  return notBuilt("goal");
}
int taskCommand(const Args&) {
  return notBuilt("task");
}

}  // namespace qv::cli
