// The strip's part: a pane bar's layout is kept across frames for its pane
// (the widths its window strip measured, its fit), and forgotten with the
// pane.
#include "desktop/workspace/window_strip.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

TEST(WindowStrip, APaneBarsLayoutStaysWithItsPaneUntilThePaneGoes) {
  WindowStrip strip;
  strip.pane_bar(1).strip_state.widths["w1"] = 80;
  strip.pane_bar(1).bar_fit.fit = BarFit::Menu;
  strip.pane_bar(2).strip_state.widths["w1"] = 40;
  // One pane's record is its own, and the same handles frame after frame.
  EXPECT_EQ(strip.pane_bar(1).strip_state.widths.at("w1"), 80);
  EXPECT_EQ(strip.pane_bar(2).strip_state.widths.at("w1"), 40);
  EXPECT_EQ(strip.pane_bar(2).bar_fit.fit, BarFit::Full);
  const ui::BoundsHandle more = strip.pane_bar(2).more_bounds;
  EXPECT_EQ(strip.pane_bar(2).more_bounds, more);

  strip.keep_pane_bars({2});
  EXPECT_TRUE(strip.pane_bar(1).strip_state.widths.empty()) << "pane 1 closed";
  EXPECT_EQ(strip.pane_bar(1).bar_fit.fit, BarFit::Full);
  EXPECT_EQ(strip.pane_bar(2).strip_state.widths.at("w1"), 40) << "pane 2 kept";
  EXPECT_EQ(strip.pane_bar(2).more_bounds, more);
}

}  // namespace
}  // namespace desktop::workspace
