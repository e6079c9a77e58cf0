/*
 * Checks the heading lines by their exact text and the split of done members by its order, on
 * records that have little more than a state set.
 */
#include "desktop/core/views/group_summaries.h"

#include <gtest/gtest.h>

namespace desktop::core {
namespace {

records::AgentPane pane(std::string state) {
  records::AgentPane p;
  p.state = std::move(state);
  return p;
}

records::SubagentItem sub(std::string state) {
  records::SubagentItem s;
  s.state = std::move(state);
  return s;
}

TEST(GroupSummaries, Lines) {
  EXPECT_EQ(join_counts({{0, "a"}, {0, "b"}}), "");
  EXPECT_EQ(join_counts({{2, "active"}, {0, "x"}, {1, "done"}}), "2 active, 1 done");
  EXPECT_EQ(team_summary(2, 1), "Teammates \u00b7 2 active, 1 done");
  EXPECT_EQ(team_summary(0, 0), "Teammates \u00b7 0");
  // States compare exactly, so "Working" is not counted, and neither is "idle".
  EXPECT_EQ(workers_summary({pane("working"), pane("idle"), pane("Working")}, 0),
            "Workers \u00b7 1 working");
  // Both counts are zero, so the total takes their place.
  EXPECT_EQ(workers_summary({pane("idle"), pane("idle")}, 0), "Workers \u00b7 2");
  // With its trailing space "done " is simply not running and counts as lost; the one done comes
  // from the second argument.
  EXPECT_EQ(subagents_summary({sub("done "), sub("lost")}, 1), "Subagents \u00b7 2 lost, 1 done");
  EXPECT_EQ(subagents_summary({sub("running")}, 0), "Subagents \u00b7 1 running");
  EXPECT_EQ(subagents_summary({}, 0), "Subagents \u00b7 0");
}

TEST(GroupSummaries, DoneMembersSplitInOrder) {
  // Idle by its own state, this agent is done only through its ended team.
  records::AgentPane ended = pane("idle");
  ended.team = records::PaneTeam{};
  ended.team->ended = true;
  std::vector<TeamMember> members = {NamedMember{"a", "done"}, pane("working"), ended,
                                     NamedMember{"b", "working"}, pane("done")};
  auto [live, done] = split_done_members(members);
  ASSERT_EQ(live.size(), 2u);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(std::get<NamedMember>(done[0]).name, "a");
  EXPECT_EQ(std::get<NamedMember>(live[1]).name, "b");
  EXPECT_EQ(team_summary(live.size(), done.size()), "Teammates \u00b7 2 active, 3 done");
}

}  // namespace
}  // namespace desktop::core
