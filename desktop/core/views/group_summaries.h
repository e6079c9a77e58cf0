// The lines that head the agents tree's groups: a lead's teammates, a run's
// workers and an agent's subagents, each a label and its members' non-zero
// counts by state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/records/agents.h"

namespace desktop::core {

struct CountPart {
  size_t count = 0;
  std::string_view word;
};

// "2 active, 1 done": the parts whose count is not zero, in order.
std::string join_counts(const std::vector<CountPart>& parts);
std::string team_summary(size_t active, size_t finished);
std::string workers_summary(const std::vector<records::AgentPane>& workers, size_t finished);
std::string subagents_summary(const std::vector<records::SubagentItem>& subagents, size_t finished);

// A lead's teammate: a live agent, or a member known by name and state.
struct NamedMember {
  std::string name;
  std::string state;
};
using TeamMember = std::variant<records::AgentPane, NamedMember>;
// The members not done, then those done, each in the order given.
std::pair<std::vector<TeamMember>, std::vector<TeamMember>> split_done_members(
    const std::vector<TeamMember>& members);

}  // namespace desktop::core
