/*
 * Checks how a pane listing becomes rows and how a row and the share's state become a worker's
 * state word. Both functions under test take all they need as arguments, the listing as text and
 * the time as a number, so no tmux server, share or clock is involved.
 */
#include "qv/cli/orch/panes.h"

#include <gtest/gtest.h>

namespace {

using namespace qv::cli;

TEST(ParseOrchPanes, KeepsPanesOfRunsOnceWithTheirFields) {
  // Joins fields with tabs and ends the line as list-panes does; the number of fields is up to the
  // caller.
  auto line = [](std::vector<std::string> f) {
    std::string s;
    for (size_t i = 0; i < f.size(); ++i) s += (i ? "\t" : "") + f[i];
    return s + "\n";
  };
  const std::string listing =
      line({"%1", "r-00000001", "worker", "%0", "fix", "1", "3", "Fix it", "1700", "r-00000009",
            "1", "tests", "answered", "1699", "one\\ntwo", "done\twith a tab"}) +
      line({"%1", "r-00000002", "worker", "", "", "", "", "", "", "", "", "", "", "", "", ""}) +
      line({"%2", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}) +
      line({"%3", "r-00000001", "coordinator", "", "", "", "x", "", "y", "", "0", "", "", "", "",
            ""}) +
      "%4\tr-00000001\tshort\n";
  // Of the five lines two stay: the second repeats %1, the third has no run and the last has three
  // fields.
  auto rows = parseOrchPanes(listing);
  ASSERT_EQ(rows.size(), 2u);
  const OrchPane& a = rows[0];
  EXPECT_EQ(a.ID, "%1");
  EXPECT_EQ(a.Run, "r-00000001");
  EXPECT_EQ(a.Role, "worker");
  EXPECT_EQ(a.Parent, "%0");
  EXPECT_EQ(a.Name, "fix");
  EXPECT_EQ(a.Done, "1");
  EXPECT_EQ(a.Window, 3);
  EXPECT_EQ(a.Task, "Fix it");
  EXPECT_EQ(a.Sent, 1700);
  EXPECT_EQ(a.InRun, "r-00000009");
  EXPECT_TRUE(a.Adopted);
  EXPECT_EQ(a.About, "tests");
  EXPECT_EQ(a.BriefState, "answered");
  EXPECT_EQ(a.BriefAt, 1699);
  EXPECT_EQ(a.Brief, "one\ntwo");
  EXPECT_EQ(a.Summary, "done\twith a tab");
  EXPECT_EQ(rows[1].ID, "%3");
  // "x" and "y" are no numbers and read as 0; "0" is not the "1" that marks an adopted pane.
  EXPECT_EQ(rows[1].Window, 0);
  EXPECT_EQ(rows[1].Sent, 0);
  EXPECT_FALSE(rows[1].Adopted);
}

TEST(WorkerStatus, ReadsDoneTheSharesStateAndRecentWork) {
  const int64_t now = 10'000'000;
  OrchPane done{.Done = "1"};
  OrchPane sent{.Sent = now - 30'000};
  // Three minutes is past the two-minute window in which sent work counts as a turn under way; the
  // 30 seconds of `sent` are within it.
  OrchPane old{.Sent = now - 3 * 60'000};
  struct Case {
    const OrchPane* row;
    std::string state;
    int64_t since;
    std::string want;
  } cases[] = {
      {nullptr, "working", 0, "exited"},
      {&done, "working", 0, "done"},
      {&sent, "waiting", 0, "waiting"},
      {&sent, "idle", now - 60'000, "working"},  // sent after its idle began
      {&sent, "done", now - 10'000, "idle"},     // idle began after the send
      {&old, "idle", now - 4 * 60'000, "idle"},  // sent too long ago
      {&sent, "error", now - 60'000, "working"},
      {&sent, "busy", 0, "working"},
      {&sent, "", 0, "exited"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(workerStatusAt(c.row, c.state, c.since, now), c.want)
        << c.state << " " << (c.row ? c.row->Sent : -1);
}

}  // namespace
