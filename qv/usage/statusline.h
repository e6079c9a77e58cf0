// The status-line verb that Claude Code runs to draw its status line.
#pragma once

#include <cstdio>
#include <string>

namespace qv::usage {

// Handles one status-line event; answers the process exit status.
int RunStatusline(const std::string& home, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace qv::usage
