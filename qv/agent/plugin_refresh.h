// At start the share brings the orchestration plug-in written by an older qv
// up to date: its files, the Codex skills and Claude Code's installed copy.
#pragma once

#include <cstdio>
#include <string>

namespace qv::agent {

// Nothing for a "dev" build or a plug-in never written; one line on `out`
// (the share's log) when it changed something or could not.
void refreshPlugin(const std::string& version, std::FILE* out);

}  // namespace qv::agent
