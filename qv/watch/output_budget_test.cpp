#include "qv/watch/output_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::watch {
namespace {

using namespace std::chrono_literals;
using Clock = OutputBudget::Clock;

const OutputBudget::Limits kLimits{.bytes = 1000, .again = 100, .window = 1000ms, .pause = 250ms};

// One step on a budget: output of a pane, tmux's own pause, or a look at
// what is due, at a time after the start.
struct Step {
  enum Kind { output, tmuxPaused, check } kind;
  std::chrono::milliseconds at;
  std::string pane;
  size_t bytes = 0;
  bool pause = false;                    // output: whether it pauses the pane
  std::vector<std::string> continued{};  // check: the panes due to continue
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

const Case kCases[] = {
    {"a pane within its budget is never paused",
     {{Step::output, 0ms, "%1", 600},
      {Step::output, 500ms, "%1", 400},
      {Step::output, 1000ms, "%1", 900},  // a new window
      {Step::output, 1900ms, "%1", 100},
      {Step::check, 5000ms, "", 0, false, {}}}},
    {"a flood is paused once and continued after the pause",
     {{Step::output, 0ms, "%1", 800},
      {Step::output, 10ms, "%1", 300, true},
      {Step::output, 20ms, "%1", 5000},  // still on its way: no second pause
      {Step::check, 200ms, "", 0, false, {}},
      {Step::check, 260ms, "", 0, false, {"%1"}},
      {Step::check, 600ms, "", 0, false, {}}}},
    {"a continued pane still flooding is paused again after a little",
     {{Step::output, 0ms, "%1", 1001, true},
      {Step::check, 250ms, "", 0, false, {"%1"}},
      {Step::output, 255ms, "%1", 60},
      {Step::output, 256ms, "%1", 60, true},
      {Step::check, 506ms, "", 0, false, {"%1"}}}},
    {"a continued pane quiet for a window is out of the flood",
     {{Step::output, 0ms, "%1", 1001, true},
      {Step::check, 250ms, "", 0, false, {"%1"}},
      {Step::output, 300ms, "%1", 90},
      {Step::output, 1300ms, "%1", 900},
      {Step::check, 1400ms, "", 0, false, {}},
      {Step::output, 1500ms, "%1", 101, true}}},
    {"panes have budgets of their own",
     {{Step::output, 0ms, "%1", 900},
      {Step::output, 0ms, "%2", 900},
      {Step::output, 5ms, "%2", 200, true},
      {Step::output, 6ms, "%1", 50},
      {Step::check, 300ms, "", 0, false, {"%2"}}}},
    {"a pause by tmux is continued like ours, from the first notice",
     {{Step::tmuxPaused, 0ms, "%4"},
      {Step::tmuxPaused, 200ms, "%4"},
      {Step::output, 210ms, "%4", 5000},
      {Step::check, 250ms, "", 0, false, {"%4"}}}},
};

TEST(OutputBudget, PausesFloodsAndContinuesThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OutputBudget b(kLimits);
    const auto t0 = Clock::now();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (s.kind) {
        case Step::output:
          EXPECT_EQ(b.Take(s.pane, s.bytes, t0 + s.at), s.pause);
          break;
        case Step::tmuxPaused:
          b.Paused(s.pane, t0 + s.at);
          EXPECT_TRUE(b.paused(s.pane));
          break;
        case Step::check:
          EXPECT_EQ(b.Due(t0 + s.at), s.continued);
          for (const auto& p : s.continued) EXPECT_FALSE(b.paused(p));
          break;
      }
    }
  }
}

TEST(OutputBudget, NextDueIsTheEarliestPause) {
  OutputBudget b(kLimits);
  const auto t0 = Clock::now();
  EXPECT_FALSE(b.NextDue());
  EXPECT_FALSE(b.Take("%1", 10, t0));
  EXPECT_FALSE(b.NextDue()) << "nothing paused";
  b.Paused("%2", t0 + 100ms);
  b.Paused("%3", t0 + 50ms);
  EXPECT_EQ(b.NextDue(), t0 + 300ms);
  EXPECT_EQ(b.Due(t0 + 300ms), std::vector<std::string>{"%3"});
  EXPECT_EQ(b.NextDue(), t0 + 350ms);
  EXPECT_EQ(b.Due(t0 + 350ms), std::vector<std::string>{"%2"});
  EXPECT_FALSE(b.NextDue());
}

}  // namespace
}  // namespace qv::watch
