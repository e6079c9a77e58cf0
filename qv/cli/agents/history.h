// qv history: past Claude Code and Codex conversations with their resume
// commands.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qv/history/history.h"

namespace qv::cli {

// The two lines of each session (or the "no past sessions" line), in the
// palette of `out`.
std::string historyText(const std::vector<history::Session>& sessions, std::FILE* out);

// The command that resumes a conversation; empty for another agent.
std::string resumeCommand(const std::string& agent, const std::string& id);

}  // namespace qv::cli
