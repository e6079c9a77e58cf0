// Which orchestration run a window offers to save: the run of the agent in
// the focused pane's active window, its coordinator's first, from this
// machine's agents. Pure over the agent list and the tabs' part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/agents.h"

namespace desktop::workspace {

class TabList;

// The run of the session's first agent whose orchestration role is
// "coordinator"; none without one.
std::optional<std::string> coordinator_run_for_pane(const std::vector<records::AgentPane>& agents,
                                                    std::string_view session);

// With the window known: that window's coordinator's run, else the run of
// its first agent in one, else the session's coordinator's run; then the
// run of the session's first agent in one.
std::optional<std::string> focused_run(const std::vector<records::AgentPane>& agents,
                                       std::string_view session, std::optional<int64_t> window);

// The run the window's focused pane offers, with this machine's agents
// (`here`, none before they were read): a share pane of this machine only;
// none on a view tab, a local shell or another machine.
std::optional<std::string> run_of_focused_pane(const TabList& tabs,
                                               const std::vector<records::AgentPane>* here);

}  // namespace desktop::workspace
