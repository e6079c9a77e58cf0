// The coding agents in the share's panes (GET /api/agents): the reply keeps
// its `panes` list; every other key of the share's snapshot is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/agents.h"
#include "desktop/records/list_bound.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/agents.h).
using AgentTurn = base::wire::AgentTurn;
using PromptOption = base::wire::PromptOption;
using Prompt = base::wire::Prompt;
using PaneOrch = base::wire::PaneOrch;
using SubagentItem = base::wire::SubagentItem;
using Subagents = base::wire::Subagents;
using PaneTeam = base::wire::PaneTeam;
using Teammate = base::wire::Teammate;
using AgentPane = base::wire::AgentPane;
using Agents = base::wire::Agents;

template <>
struct ListBound<AgentPane> {
  static constexpr size_t max = kRunningListMax;
};

inline size_t match_agent_pane_key(std::string_view key) {
  return match_key<AgentPane>(key);
}
inline size_t match_pane_orch_key(std::string_view key) {
  return match_key<PaneOrch>(key);
}
inline size_t match_prompt_key(std::string_view key) {
  return match_key<Prompt>(key);
}

}  // namespace desktop::records
