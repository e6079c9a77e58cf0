// Which orchestration run a window offers to save: the run of the agent in
// the focused pane's active window, its coordinator's first, from this
// machine's agents. Pure over the agent list; the window gathers the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/agents.h"

namespace desktop::workspace {

// The run of the session's first agent whose orchestration role is
// "coordinator"; none without one.
std::optional<std::string> coordinator_run_for_pane(const std::vector<records::AgentPane>& agents,
                                                    std::string_view session);

// With the window known: that window's coordinator's run, else the run of
// its first agent in one, else the session's coordinator's run; then the
// run of the session's first agent in one.
std::optional<std::string> focused_run(const std::vector<records::AgentPane>& agents,
                                       std::string_view session, std::optional<int64_t> window);

}  // namespace desktop::workspace
