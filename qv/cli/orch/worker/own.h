// `qv worker own`: the paths a worker on this machine may change. They live
// in its pane options (@qv-owns, @qv-root), which the Claude Code hook reads
// before every edit, and in its run record, from which rebinding puts them
// back on the pane after tmux restarts; the two are set and cleared together.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

// qv worker own <id> "<paths>" [--root dir] | --clear
int workerOwn(const Args& args, bool json);

// Sets the owned paths on the pane and in its run's record; an empty root
// becomes the pane's present folder. Gives the root used.
base::Result<std::string> applyOwns(const std::string& pane, const std::vector<std::string>& paths,
                                    std::string root);

// applyOwns, then the answer: JSON {"ok", "id", "owns", "root"} or one line
// for people. A failure ends the verb.
void setOwns(const std::string& pane, const std::vector<std::string>& paths,
             const std::string& root, bool json);

// Unsets the owned paths on the pane and empties them in its run's record,
// so that rebinding does not set them again.
void clearOwns(const std::string& pane);

}  // namespace qv::cli
