// Codex's plan limits as its rollout files record them
// (<codex>/sessions/<year>/<month>/<day>/rollout-*.jsonl), merged with the
// poller's record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/usage/parse.h"
#include "qv/usage/records.h"

namespace qv::usage {

// The rollout files changed since `since` (Unix ms), newest first.
std::vector<std::string> codexFiles(const std::string& codexDir, int64_t since);

struct CodexLimits {
  std::optional<CodexWindow> primary, secondary;
  std::string planType;
  int64_t timestamp = 0;  // Unix ms; 0 when the line's time does not parse
};
// The last qualifying token_count line of a rollout file (its last 512 KiB).
std::optional<CodexLimits> lastCodexLimits(const std::string& path);

// Codex's entry, when its folder exists.
std::optional<Agent> readCodex(const Env& env);

}  // namespace qv::usage
