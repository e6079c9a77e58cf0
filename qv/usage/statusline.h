// The status-line verb that Claude Code runs to draw its status line: it
// keeps the plan limits it is handed and runs the user's earlier status line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/usage/records.h"

namespace qv::usage {

// How long the earlier status line may run: a hung one would otherwise pile
// up a `qv statusline` at every refresh.
inline constexpr std::chrono::milliseconds kStatuslineLimit{10000};

// Handles one status-line event; answers the process exit status.
int RunStatusline(const std::string& home, std::FILE* in, std::FILE* out, std::FILE* err,
                  std::chrono::milliseconds limit = kStatuslineLimit);

// Keeps a reading of one Claude Code profile: written when it changed, or
// when the stored one is 5 minutes old; nothing without windows.
base::Status Keep(const std::string& stateDir, const std::string& configDir,
                  const std::vector<Window>& windows,
                  const std::function<std::optional<AccountInfo>()>& account, int64_t now);

}  // namespace qv::usage
