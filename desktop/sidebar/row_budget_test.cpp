// The agents tree's row sizes and the title's width budget.
#include "desktop/sidebar/row_budget.h"

#include <gtest/gtest.h>

namespace desktop::sidebar {
namespace {

TEST(RowSizes, ThreeStepsAt220And300) {
  struct Case {
    float w;
    float g, gap, p0, p3, a1, a2, a3;
  } cases[] = {
      {180, 8, 4, 0, 0, 5, 1, 2},  {219, 8, 4, 0, 0, 5, 1, 2},  {219.9f, 8, 4, 0, 0, 5, 1, 2},
      {220, 12, 4, 0, 0, 7, 1, 2}, {299, 12, 4, 0, 0, 7, 1, 2}, {299.5f, 12, 4, 0, 0, 7, 1, 2},
      {300, 16, 8, 6, 8, 9, 4, 4}, {480, 16, 8, 6, 8, 9, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    RowSizes s = row_sizes(c.w);
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.indent, c.g);
    EXPECT_EQ(s.gap, c.gap);
    EXPECT_EQ(s.card_pad, c.p0);
    EXPECT_EQ(s.end_pad, c.p3);
    EXPECT_EQ(s.slot, c.a1);
    EXPECT_EQ(s.inset, c.a2);
    EXPECT_EQ(s.badge_pad, c.a3);
  }
}

TEST(RowBudget, TitleWidthAndReductionsInOrder) {
  using K = RightItem;
  struct Case {
    const char* what;
    float w;
    uint32_t depth;
    bool children;
    bool icon_wanted;
    RightHand item;
    float title;
    bool icon, compact, keep;
  } cases[] = {
      // 300 - 52 = 248; 248 - 8 - (10 + 13) - 2 x 8.
      {"wide top row", 300, 0, false, true, {}, 201, true, false, false},
      // 219 - 20 = 199; 199 - 8 - 23 - 2 x 4.
      {"narrow top row", 219, 0, false, true, {}, 160, true, false, false},
      // 220 - (2 + 7 + 12 + 5) = 194; - 8 - 23 - 8.
      {"middle top row", 220, 0, false, true, {}, 155, true, false, false},
      {"middle top row at 299", 299, 0, false, true, {}, 234, true, false, false},
      // Depth 2 with children: 248 - 2 x 16 - (1 + 1) x 6 = 204; - 8 - 23 - 16.
      {"nested card with children", 300, 2, true, true, {}, 157, true, false, false},
      // Depth 3: no card of its own counted; 248 - 48 - 2 x 6 = 188.
      {"deep row with children", 300, 3, true, true, {}, 141, true, false, false},
      // Depth past 4 counts as 4: 248 - 64 - 12 = 172.
      {"depth 7", 300, 7, false, true, {}, 125, true, false, false},
      // Workers of 100: 8 + 41.612 + 3 x 5.768 + 2 = 68.916; 248 - 8 - 78.916 - 16.
      {"workers of 100",
       300,
       0,
       false,
       false,
       {K::Workers, 100, false},
       145.084f,
       false,
       false,
       false},
      // Of 9: one digit, 2 x 5.768 less wide.
      {"workers of 9", 300, 0, false, false, {K::Workers, 9, false}, 156.62f, false, false, false},
      // W 180, depth 4: B = 128. Not compact: 128 - 8 - 87.916 - 12 < 48;
      // compact: 128 - 8 - 53.72 - 12 = 54.28, the icon stays.
      {"workers turn compact first",
       180,
       4,
       false,
       true,
       {K::Workers, 100, false},
       54.28f,
       true,
       true,
       false},
      // A subagent, nested, at depth 4: B = 128 - (0 + 4) = 124; with the
      // icon and the elapsed time 3.106; without the icon 20.106; then the
      // elapsed time moves: 124 - 8 - 58.127 - 8.
      {"subagent gives up icon then elapsed time",
       180,
       4,
       false,
       true,
       {K::Subagent, 0, true},
       49.873f,
       false,
       false,
       false},
      // At the top (W 220) a nested subagent takes min(2g - 4, 4g) + 4 = 24:
      // 194 - 24 = 170; 170 - 8 - (10 + 13 + 77.894) - 12 = 49.106, all kept.
      {"subagent with room",
       220,
       0,
       false,
       true,
       {K::Subagent, 0, true},
       49.106f,
       true,
       false,
       true},
      // The chip cannot shrink: the icon goes and the title is short.
      {"coordinator short",
       180,
       4,
       false,
       true,
       {K::Coordinator, 0, false},
       38.732f,
       false,
       false,
       false},
      // Still short after every reduction: the title gets what is left.
      {"negative", 100, 0, false, true, {K::Subagent, 0, false}, -4.127f, false, false, false},
      // Nothing to give up: the plain fit, no decision.
      {"nothing to give up", 80, 0, false, false, {}, 38, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RowBudget b = row_width_budget(row_sizes(c.w), c.depth, c.children, c.icon_wanted, c.item);
    EXPECT_NEAR(b.title, c.title, 1e-3);
    EXPECT_EQ(b.icon, c.icon);
    EXPECT_EQ(b.compact, c.compact);
    EXPECT_EQ(b.keep_elapsed, c.keep);
  }
}

TEST(RowBudget, AWorkersBadgeThatFitsStaysFull) {
  RowBudget b = row_width_budget(row_sizes(300), 0, false, true, {RightItem::Workers, 3, false});
  EXPECT_FALSE(b.compact);
  EXPECT_TRUE(b.icon);
}

// The pencil of a hovered window row needs 48 px of title beside the
// number's box, the pencil, a gap and the documents button.
TEST(RowBudget, ThePencilKeeps48PxOfTitle) {
  struct Case {
    const char* what;
    float title;
    int64_t index;
    float gap;
    bool docs, fits;
  } cases[] = {
      // 48 + 5.768 + 34.7625 + 4 = 92.5305.
      {"just room", 92.531f, 3, 4, false, true},
      {"a hair short", 92.52f, 3, 4, false, false},
      {"two digits", 92.531f, 12, 4, false, false},
      {"a wide row's gap", 96.531f, 3, 8, false, true},
      {"documents button", 92.531f + 24.72f, 3, 4, true, true},
      {"documents button short", 92.531f + 24.7f, 3, 4, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_pencil_fits(c.title, c.index, c.gap, c.docs), c.fits) << c.what;
  // From the widths: a plain top row with its icon at W 219, 220, 299 and
  // 300 has the room; at 120 px (title 61) it has not.
  for (float w : {219.f, 220.f, 299.f, 300.f}) {
    RowSizes s = row_sizes(w);
    EXPECT_TRUE(window_pencil_fits(row_width_budget(s, 0, false, true, {}).title, 0, s.gap, true))
        << w;
  }
  RowSizes narrow = row_sizes(120);
  RowBudget b = row_width_budget(narrow, 0, false, true, {});
  EXPECT_NEAR(b.title, 61, 1e-3);
  EXPECT_FALSE(window_pencil_fits(b.title, 0, narrow.gap, false));
}

}  // namespace
}  // namespace desktop::sidebar
