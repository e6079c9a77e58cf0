#include "qv/cli/orch/worker/target.h"

#include <gtest/gtest.h>

namespace {

using namespace qv::cli;

TEST(TargetCheck, SaysWhatARememberedPaneIdNamesNow) {
  const std::string listing =
      "%12\tr-00000001\t\tworker\tk-000000000012\tfix-login\n"
      "%9\tr-00000001\t\tworker\tk-000000000009\tdocs\n"
      "%9\tr-00000001\t\tworker\tk-000000000009\tdocs\n"  // a grouped session lists it again
      "%3\tr-00000002\t\tworker\tk-000000000003\tother\n"
      "%4\t\t\t\t\t\n"
      "%5\t\tr-00000001\tworker\t\tadopted\n"
      "short\tline\n";
  auto table = parseTargets(listing);
  ASSERT_EQ(table.size(), 5u);
  qv::orch::Run run{.ID = "r-00000001"};
  run.Workers.push_back({.ID = "%7", .Name = "fix-login", .Key = "k-000000000012"});
  const std::vector<qv::orch::Run> runs = {run};
  const std::vector<std::string> mine = {"%12 fix-login", "%5 adopted", "%9 docs"};
  struct Case {
    std::vector<std::string> ids;
    std::string pane, message;
  } cases[] = {
      {{"r-00000001", ""}, "%12", ""},
      {{"", "r-00000001"}, "%5", ""},  // an adopted caller's run counts
      {{"r-00000001", ""},
       "%7",
       "there is no pane %7; that worker is %12 now. Your workers: %12 fix-login, %5 adopted, %9 "
       "docs"},
      {{"r-00000001", ""},
       "%3",
       "%3 is in another run now, not yours. Your workers: %12 fix-login, %5 adopted, %9 docs"},
      {{"r-00000001", ""},
       "%4",
       "%4 is not one of yours any more: its id now belongs to another pane (a restore or a tmux "
       "restart numbers panes again). Your workers: %12 fix-login, %5 adopted, %9 docs"},
      {{"", ""}, "%3", ""},  // no run: nothing to say about a pane that exists
      {{"", ""}, "%8", "there is no pane %8"},
  };
  for (const auto& c : cases) {
    auto got = judgeTarget(
        c.ids, c.ids[0].empty() && c.ids[1].empty() ? std::vector<qv::orch::Run>{} : runs, table,
        c.pane);
    EXPECT_EQ(targetMessage(got), c.message) << c.pane;
  }
  EXPECT_EQ(judgeTarget({"r-00000001", ""}, runs, table, "%7").mine, mine);
}

}  // namespace
