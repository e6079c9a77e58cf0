// The layout title tmux gives a view in UI mode, read into pane rows: the
// nested rows and columns, the active pane, the zoom, and titles that are
// not one.
#include "desktop/workspace/mux_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop::workspace {
namespace {

using terminal::PaneRow;

// The refused titles each stop at a different check: a row left open ends with depth 1, one closed
// twice takes the depth to -1, a cell cut short lacks the comma before Y, and 70000 is over 65535.
TEST(LayoutTitle, ReadsThePanesTmuxLaysOut) {
  struct Case {
    const char* name;
    std::string title;
    std::optional<MuxRows> want;
  } cases[] = {
      {"one pane", "quorvel-layout b25f,80x24,0,0,3 %3 0",
       MuxRows{{{"%3", 0, 0, 80, 24, true}}, false}},
      {"three side by side, the middle active",
       "quorvel-layout 6741,80x23,0,0{43x23,0,0,0,17x23,44,0,1,18x23,62,0,2} %1 0",
       MuxRows{
           {{"%0", 0, 0, 43, 23, false}, {"%1", 44, 0, 17, 23, true}, {"%2", 62, 0, 18, 23, false}},
           false}},
      {"a column inside a row",
       "quorvel-layout 1a2b,100x30,0,0{50x30,0,0,1,49x30,51,0[49x15,51,0,2,49x14,51,16,7]} %7 0",
       MuxRows{{{"%1", 0, 0, 50, 30, false},
                {"%2", 51, 0, 49, 15, false},
                {"%7", 51, 16, 49, 14, true}},
               false}},
      {"zoomed: the one pane shown", "quorvel-layout 04c2,80x24,0,0,5 %5 1",
       MuxRows{{{"%5", 0, 0, 80, 24, true}}, true}},
      {"another program's title", "vim - notes.md", std::nullopt},
      {"the prefix alone", "quorvel-layout ", std::nullopt},
      {"no active pane", "quorvel-layout b25f,80x24,0,0,3 0", std::nullopt},
      {"a row left open", "quorvel-layout 6741,80x23,0,0{43x23,0,0,0,17x23,44,0,1 %1 0",
       std::nullopt},
      {"a row closed twice", "quorvel-layout 6741,80x23,0,0{43x23,0,0,0}} %0 0", std::nullopt},
      {"a cell cut short", "quorvel-layout 6741,80x23,0 %0 0", std::nullopt},
      {"a size past 16 bits", "quorvel-layout b25f,70000x24,0,0,3 %3 0", std::nullopt},
  };
  // The whole optional is compared, so pane order, the active mark and the zoom all count, and the
  // case name tells which title failed.
  for (const auto& c : cases) EXPECT_EQ(parse_layout_title(c.title), c.want) << c.name;
}

TEST(LayoutTitle, HoldsAtMostItsBoundOfPanes) {
  // For n = 2 this gives "quorvel-layout abcd,9999x24,0,0{1x24,0,0,0,1x24,2,0,1} %0 0". Every
  // number stays well inside 16 bits, so only the pane count can make a longer one fail.
  auto layout = [](size_t n) {
    std::string s = "quorvel-layout abcd,9999x24,0,0{";
    for (size_t i = 0; i < n; ++i)
      s +=
          (i ? "," : "") + std::string("1x24,") + std::to_string(i * 2) + ",0," + std::to_string(i);
    return s + "} %0 0";
  };
  auto at_bound = parse_layout_title(layout(kMaxLayoutPanes));
  // Asserted, since the next line reads through the optional.
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_EQ(at_bound->rows.size(), kMaxLayoutPanes);
  // One pane too many refuses the whole title; the list is not cut to the bound.
  EXPECT_EQ(parse_layout_title(layout(kMaxLayoutPanes + 1)), std::nullopt);
}

}  // namespace
}  // namespace desktop::workspace
