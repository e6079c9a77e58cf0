// qv hooks: install, remove and list the coding agents' report-back hooks.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qv/cli/verbs.h"
#include "qv/hooks/hooks.h"

namespace qv::cli {

// The verb with the arguments after "hooks"; answers the exit status.
int hooksCommand(const std::vector<std::string>& args);

// Its sub-verbs' rows, each taking --usage.
std::vector<SubVerb> hooksSubs();

// The same with the agents' environment and the output streams given.
int hooksCommand(const std::vector<std::string>& args, const hooks::Env& env, std::FILE* out,
                 std::FILE* err);

}  // namespace qv::cli
