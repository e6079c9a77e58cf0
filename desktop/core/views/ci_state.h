// The state of a CI run or job as the board shows it, from GitHub's status
// and conclusion texts.
#pragma once

#include <string_view>

namespace desktop::core {

enum class CiState { Running, Queued, Passed, Failed, Neutral, Unknown };

// "in_progress" runs; any other status but "completed" (or empty) waits;
// a finished one by its conclusion.
CiState ci_state(std::string_view status, std::string_view conclusion);

}  // namespace desktop::core
