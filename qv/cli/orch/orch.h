// The orch family's rows (orch.cpp) and the handlers they name from other
// files: the "orch" sub-verbs that make and reopen runs, `orch status` (the
// worker list's, worker/list.cpp), and the rows of gate (gate.cpp) and
// project (project.cpp). Every handler takes the whole argument list and
// whether "--json" is among it.
#pragma once

#include <string>
#include <vector>

#include "qv/cli/verbs.h"

namespace qv::cli {

// orch
int orchStart(const std::vector<std::string>& args, bool json);
int orchUnarchive(const std::vector<std::string>& args, bool json);
// orch status, and worker list
int workerList(const std::vector<std::string>& args, bool json);

// The verbs whose rows live beside their handlers.
Verb gateVerb();
Verb projectVerb();

}  // namespace qv::cli
