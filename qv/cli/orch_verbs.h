// The handlers of the "orch" and "worker" sub-verbs. `orchCommand` and
// `workerCommand` (verbs.h) find the sub-verb in their tables
// (orch_verbs.cpp) and call its handler with the whole argument list and
// whether "--json" is among it.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

using OrchHandler = int (*)(const std::vector<std::string>& args, bool json);

// orch
int orchStart(const std::vector<std::string>& args, bool json);
int orchUnarchive(const std::vector<std::string>& args, bool json);

}  // namespace qv::cli
