// Fans: one task given to several workers at once, each in its own worktree
// made from the same commit (`worker start --fan N`), the fan's members side
// by side with what each changed (`worker fan`), and one member's branch
// merged while the others' windows and worktrees go (`worker pick`).
#pragma once

#include <string>

#include "qv/cli/orch/ops.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

int workerFanList(const Args& args, bool json);
int workerPick(const Args& args, bool json);

// The fan name for the --name value (may be empty) and the task's text: at
// most 20 bytes, with no dashes at its end.
std::string fanName(const std::string& name, const std::string& task);

}  // namespace qv::cli
