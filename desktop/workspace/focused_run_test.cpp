// The run a window offers to save, over small agent lists.
#include "desktop/workspace/focused_run.h"

#include <gtest/gtest.h>

namespace desktop::workspace::focused_run_cases {
namespace {

// With both role and run empty the agent has no orchestration record at all. A role alone gives a
// record with an empty run, a different case for the code under test.
records::AgentPane agent(std::string id, std::string session, int64_t window, std::string role,
                         std::string run) {
  records::AgentPane a;
  a.id = std::move(id);
  a.session = std::move(session);
  a.window = window;
  a.agent = "claude";
  if (!role.empty() || !run.empty()) {
    a.orch = records::PaneOrch{};
    a.orch->role = std::move(role);
    a.orch->run = std::move(run);
  }
  return a;
}

TEST(FocusedRun, TheWindowsCoordinatorFirstThenItsRunThenTheSessions) {
  // The worker stands before the coordinator in window 1 of "main", so list order alone would give
  // the wrong run. "idle" has a coordinator without a run, and "bare" has no records.
  std::vector<records::AgentPane> list{
      agent("%1", "main", 1, "worker", "r-work"),
      agent("%2", "main", 1, "coordinator", "r-lead"),
      agent("%3", "main", 2, "worker", "r-two"),
      agent("%4", "main", 3, "", ""),
      agent("%5", "other", 1, "coordinator", "r-other"),
      agent("%6", "idle", 1, "coordinator", ""),
      agent("%7", "idle", 2, "worker", "r-idle"),
      agent("%8", "bare", 1, "", ""),
  };
  struct Case {
    std::string what, session;
    std::optional<int64_t> window;
    std::optional<std::string> want;
  };
  // For "main" window 3, agent %4 is in no run, so the session's coordinator gives r-lead. For
  // "idle" window 1 the coordinator's run is empty and is passed over, and the worker in window 2
  // gives r-idle.
  for (const Case& c : std::vector<Case>{
           {"a coordinator after a worker in the window", "main", 1, "r-lead"},
           {"a worker alone in its window", "main", 2, "r-two"},
           {"no run in the window: the session's coordinator", "main", 3, "r-lead"},
           {"an unknown window: the session's coordinator", "main", std::nullopt, "r-lead"},
           {"a window the list lacks", "main", 9, "r-lead"},
           {"another session", "other", 7, "r-other"},
           {"a coordinator without a run: the first agent in one", "idle", 1, "r-idle"},
           {"no agent in a run", "bare", 1, std::nullopt},
           {"no such session", "nowhere", 1, std::nullopt},
           {"names compare whole", "mai", std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(focused_run(list, c.session, c.window), c.want) << c.what;
  }
  // An empty list gives no run, even with a window known.
  EXPECT_EQ(focused_run({}, "main", 1), std::nullopt);
}

TEST(FocusedRun, CoordinatorRunForPane) {
  std::vector<records::AgentPane> list{
      agent("%1", "main", 1, "worker", "r-work"),
      agent("%2", "main", 2, "coordinator", "r-lead"),
      agent("%3", "main", 3, "coordinator", "r-late"),
  };
  // Of two coordinators the earlier in the list wins: r-lead, not r-late.
  EXPECT_EQ(coordinator_run_for_pane(list, "main"), "r-lead");
  EXPECT_EQ(coordinator_run_for_pane(list, "other"), std::nullopt);
  // A worker's run does not count here, though `focused_run` would offer it.
  EXPECT_EQ(coordinator_run_for_pane({list[0]}, "main"), std::nullopt);
}

}  // namespace
}  // namespace desktop::workspace::focused_run_cases
