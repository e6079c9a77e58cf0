/*
 * Builds the heading lines of the agents tree's groups and separates the members that are done.
 * Each summary counts its members by state, join_counts drops the zero counts, and line puts the
 * label in front, showing the total when no count is left.
 */
#include "desktop/core/views/group_summaries.h"

#include <fmt/format.h>

#include <algorithm>

namespace desktop::core {

std::string join_counts(const std::vector<CountPart>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.count == 0) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", p.count, p.word);
  }
  return out;
}

namespace {

std::string line(std::string_view label, std::string counts, size_t total) {
  return fmt::format("{} \u00b7 {}", label, counts.empty() ? std::to_string(total) : counts);
}

}  // namespace

std::string team_summary(size_t active, size_t finished) {
  return line("Teammates", join_counts({{active, "active"}, {finished, "done"}}),
              active + finished);
}

std::string workers_summary(const std::vector<records::AgentPane>& workers, size_t finished) {
  // Workers in other states enter only the total: one working beside two idle reads "1 working",
  // while two idle alone read "2".
  size_t working = static_cast<size_t>(std::count_if(
      workers.begin(), workers.end(), [](const auto& w) { return w.state == "working"; }));
  return line("Workers", join_counts({{working, "working"}, {finished, "done"}}),
              workers.size() + finished);
}

std::string subagents_summary(const std::vector<records::SubagentItem>& subagents,
                              size_t finished) {
  size_t running = static_cast<size_t>(std::count_if(
      subagents.begin(), subagents.end(), [](const auto& s) { return s.state == "running"; }));
  // Whatever is not exactly "running" counts as lost, so the parts add up to the total and the
  // fallback can only show 0.
  return line(
      "Subagents",
      join_counts({{running, "running"}, {subagents.size() - running, "lost"}, {finished, "done"}}),
      subagents.size() + finished);
}

std::pair<std::vector<TeamMember>, std::vector<TeamMember>> split_done_members(
    const std::vector<TeamMember>& members) {
  std::pair<std::vector<TeamMember>, std::vector<TeamMember>> out;
  for (const auto& m : members) {
    // An agent whose team has ended is done whatever its own state says, "idle" for instance.
    bool done = std::visit(
        [](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, NamedMember>)
            return x.state == "done";
          else
            return x.state == "done" || (x.team && x.team->ended);
        },
        m);
    (done ? out.second : out.first).push_back(m);
  }
  return out;
}

}  // namespace desktop::core
