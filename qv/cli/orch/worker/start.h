// qv worker start: a coding agent in a new window (or a split beside the
// caller) tagged as a worker of the caller's run, recorded in the run, its
// task typed into its input box through the share, and the verb back once
// its first turn has begun.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qv/cli/orch/worker/common.h"

namespace qv::cli {

// The handler of `worker start`.
int workerStart(const std::vector<std::string>& args, bool json);
// Why the share did not type the task: the transport's error, or the
// status with the share's error and reason ("409 refused, prompt-pending:
// it is asking something first").
std::string deliveryWhy(int status, const std::string& error, const nlohmann::ordered_json& got);

// The run's next free worker name: `name`, else "worker-<n>", with "-<n>"
// added for each earlier worker of that name (n: the number of workers + 1).
std::string freeName(std::string name, const std::vector<std::string>& taken);

}  // namespace qv::cli
