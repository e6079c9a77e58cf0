// The pane tree's operations, divider drags and the saved-tree conversions.
#include "desktop/workspace/pane_tree.h"

#include <gtest/gtest.h>

#include <cmath>

#include "desktop/workspace/pane_layout_save.h"

namespace desktop::workspace {
namespace {

// These short builders let a tree be written the way it is laid out: Row({0.5, 0.5}, {L(1), L(2)})
// puts panes 1 and 2 side by side, and Col stacks them.
PaneTree L(uint32_t id) {
  return PaneTree::leaf(id);
}
PaneTree Row(std::vector<float> sizes, std::vector<PaneTree> kids) {
  return PaneTree::split(false, std::move(sizes), std::move(kids));
}
PaneTree Col(std::vector<float> sizes, std::vector<PaneTree> kids) {
  return PaneTree::split(true, std::move(sizes), std::move(kids));
}

// Compares shape, orientation and ids exactly but sizes to within 1e-6, because shares such as 1/3
// or 0.5 + 0.1 come out of float arithmetic. The defaulted == of PaneTree would compare the floats
// exactly.
void expect_tree(const PaneTree& got, const PaneTree& want, const std::string& where = "") {
  SCOPED_TRACE(where);
  // Must stop the call on a mismatch: as_split() is null for a leaf and is dereferenced below.
  ASSERT_EQ(got.is_leaf(), want.is_leaf());
  if (got.is_leaf()) {
    EXPECT_EQ(std::get<PaneLeaf>(got.v).id, std::get<PaneLeaf>(want.v).id);
    return;
  }
  const auto& g = *got.as_split();
  const auto& w = *want.as_split();
  EXPECT_EQ(g.column, w.column);
  // Equal counts are needed before the loop, which indexes both lists by the same i.
  ASSERT_EQ(g.sizes.size(), w.sizes.size());
  for (size_t i = 0; i < g.sizes.size(); ++i) EXPECT_NEAR(g.sizes[i], w.sizes[i], 1e-6) << i;
  ASSERT_EQ(g.kids.size(), w.kids.size());
  // A fatal failure inside a kid returns from that call only, so the remaining kids are still
  // compared.
  for (size_t i = 0; i < g.kids.size(); ++i) expect_tree(g.kids[i], w.kids[i], where);
}

// `a` is the pane to find and `b` the one to put beside it. Where `inserted` is false, `want`
// repeats the starting tree: a search that finds nothing must leave it untouched.
TEST(PaneTree, InsertBeside) {
  const float third = 1.0f / 3;
  struct Case {
    const char* name;
    PaneTree tree;
    uint32_t a, b;
    bool column, before, inserted;
    PaneTree want;
  } cases[] = {
      {"a leaf becomes a split, new pane after", L(1), 1, 2, false, false, true,
       Row({0.5, 0.5}, {L(1), L(2)})},
      {"before puts it first", L(1), 1, 2, true, true, true, Col({0.5, 0.5}, {L(2), L(1)})},
      {"another leaf is left alone", L(1), 9, 2, false, false, false, L(1)},
      {"same orientation: a third kid, equal shares", Row({0.7f, 0.3f}, {L(1), L(3)}), 1, 2, false,
       false, true, Row({third, third, third}, {L(1), L(2), L(3)})},
      {"same orientation before", Row({0.7f, 0.3f}, {L(1), L(3)}), 3, 2, false, true, true,
       Row({third, third, third}, {L(1), L(2), L(3)})},
      {"other orientation nests, outer sizes kept", Row({0.7f, 0.3f}, {L(1), L(3)}), 1, 2, true,
       false, true, Row({0.7f, 0.3f}, {Col({0.5, 0.5}, {L(1), L(2)}), L(3)})},
      {"found deeper", Row({0.5, 0.5}, {L(1), Col({0.5, 0.5}, {L(3), L(4)})}), 4, 2, true, false,
       true, Row({0.5, 0.5}, {L(1), Col({third, third, third}, {L(3), L(4), L(2)})})},
      {"absent in a split", Row({0.5, 0.5}, {L(1), L(3)}), 7, 2, false, false, false,
       Row({0.5, 0.5}, {L(1), L(3)})},
  };
  for (auto& c : cases) {
    // A copy is edited, since the operation works in place and `c.tree` is the row's starting
    // point.
    PaneTree t = c.tree;
    EXPECT_EQ(insert_pane_beside(t, c.a, c.b, c.column, c.before), c.inserted) << c.name;
    expect_tree(t, c.want, c.name);
  }
}

// In the nested row, pane 3 leaves a column with pane 2 alone, which then takes the column's
// place. The outer shares stay 0.6 and 0.4, because only the split that lost the pane hands out a
// share.
TEST(PaneTree, RemoveSpreadsTheShareAndCollapsesSingleKids) {
  struct Case {
    const char* name;
    PaneTree tree;
    uint32_t id;
    bool removed;
    PaneTree want;
  } cases[] = {
      {"the share goes evenly to the rest", Row({0.5f, 0.3f, 0.2f}, {L(1), L(2), L(3)}), 3, true,
       Row({0.6f, 0.4f}, {L(1), L(2)})},
      {"one kid left: the split is that kid", Row({0.5, 0.5}, {L(1), L(2)}), 2, true, L(1)},
      {"a lone leaf stays", L(1), 1, false, L(1)},
      {"only the nested split collapses", Row({0.6f, 0.4f}, {L(1), Col({0.5, 0.5}, {L(2), L(3)})}),
       3, true, Row({0.6f, 0.4f}, {L(1), L(2)})},
      {"absent", Row({0.5, 0.5}, {L(1), L(2)}), 9, false, Row({0.5, 0.5}, {L(1), L(2)})},
  };
  for (auto& c : cases) {
    PaneTree t = c.tree;
    EXPECT_EQ(remove_pane_from_layout(t, c.id), c.removed) << c.name;
    expect_tree(t, c.want, c.name);
  }
}

TEST(PaneTree, EqualizeLeafIdsAndSplitPaths) {
  PaneTree t = Row({0.9f, 0.1f}, {L(1), Col({0.2f, 0.3f, 0.5f}, {L(2), L(3), L(4)})});
  // Each split is levelled on its own, so pane 1 gets half of the tab and panes 2, 3 and 4 a third
  // of the other half, which is a sixth each and not a quarter.
  equalize_split_sizes(t);
  const float third = 1.0f / 3;
  expect_tree(t, Row({0.5, 0.5}, {L(1), Col({third, third, third}, {L(2), L(3), L(4)})}));
  EXPECT_EQ(collect_leaf_ids(t), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(collect_leaf_ids(L(7)), (std::vector<uint32_t>{7}));
  // An empty path names the root itself, which is a split here.
  ASSERT_NE(split_at(t, {}), nullptr);
  ASSERT_NE(split_at(t, {1}), nullptr);
  EXPECT_TRUE(split_at(t, {1})->column);
  EXPECT_EQ(split_at(t, {0}), nullptr) << "a leaf is no split";
  // An index past the last kid gives null, and nothing beyond the list is read.
  EXPECT_EQ(split_at(t, {5}), nullptr);
  // The path goes through the column and ends at pane 2, a leaf.
  EXPECT_EQ(split_at(t, {1, 0}), nullptr);
}

// With {0.2, 0.3, 0.5} and divider 1, the second and third kids trade. A delta of 0.5 is cut to
// 0.5 - 0.08 = 0.42, giving 0.72 and 0.08, while the first kid keeps its 0.2.
TEST(PaneTree, DividerDragsStopAtTheMinimumShare) {
  struct Case {
    std::vector<float> start;
    size_t k;
    float delta;
    std::vector<float> want;
  } cases[] = {
      {{0.5, 0.5}, 0, 0.1f, {0.6f, 0.4f}},
      {{0.5, 0.5}, 0, -0.2f, {0.3f, 0.7f}},
      {{0.5, 0.5}, 0, 0.9f, {0.92f, 0.08f}},
      {{0.5, 0.5}, 0, -0.9f, {0.08f, 0.92f}},
      {{0.2f, 0.3f, 0.5f}, 1, 0.4f, {0.2f, 0.7f, 0.1f}},
      {{0.2f, 0.3f, 0.5f}, 1, 0.5f, {0.2f, 0.72f, 0.08f}},
      {{0.2f, 0.3f, 0.5f}, 0, 0.0f, {0.2f, 0.3f, 0.5f}},
  };
  for (auto& c : cases) {
    auto got = dragged_sizes(c.start, c.k, c.delta);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), c.want.size());
    for (size_t i = 0; i < got->size(); ++i) EXPECT_NEAR((*got)[i], c.want[i], 1e-6);
  }
  // Two kids have one divider, number 0; divider 1 would need a third size.
  EXPECT_FALSE(dragged_sizes({0.5, 0.5}, 1, 0.1f)) << "no divider after the last kid";
}

// The last argument marks the focused leaf and may be left off for the others.
SavedNode SL(SavedTarget t, std::string s, bool f = false) {
  return SavedNode{SavedLeaf{std::move(t), std::move(s), f}};
}
// `row` is the opposite of PaneSplit's `column`: a Col tree is expected back with false here.
SavedNode SS(bool row, std::vector<float> sizes, std::vector<SavedNode> kids) {
  return SavedNode{SavedSplit{row, std::move(sizes), std::move(kids)}};
}

// Stepping wraps both ways; a focused pane not in the tree steps from the
// first; one pane or none do not step.
TEST(PaneTree, CyclingWrapsInLayoutOrder) {
  // The ids are not in numeric order, so the expected panes follow from position alone: one step
  // from 4 leads to 2.
  std::vector<uint32_t> order{4, 2, 9};
  // The last row steps further than the list is long: 4 steps over three panes equal 1, so 4 leads
  // to 2. Pane 7 is not listed and counts as the first, so a step of -1 from it wraps to 9.
  struct Case {
    uint32_t focused;
    int64_t step;
    std::optional<uint32_t> want;
  } cases[] = {
      {4, 1, 2}, {2, 1, 9}, {9, 1, 4}, {4, -1, 9}, {2, -1, 4}, {7, 1, 2}, {7, -1, 9}, {4, 4, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cycled_pane(order, c.focused, c.step), c.want) << c.focused << " " << c.step;
  EXPECT_EQ(cycled_pane({4}, 4, 1), std::nullopt);
  EXPECT_EQ(cycled_pane({}, 4, 1), std::nullopt);
}

// After a close the focus goes to the pane before in layout order; the
// first pane's goes to the next one.
TEST(PaneTree, FocusAfterACloseGoesBefore) {
  // Pane 4 comes first, has nothing before it and hands the focus to 2. Pane 7 is not in the list,
  // so no pane is chosen for it.
  std::vector<uint32_t> order{4, 2, 9, 5};
  struct Case {
    uint32_t closed;
    std::optional<uint32_t> want;
  } cases[] = {{9, 2}, {5, 9}, {2, 4}, {4, 2}, {7, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(focus_after_close(order, c.closed), c.want) << c.closed;
  EXPECT_EQ(focus_after_close({4}, 4), std::nullopt);
}

// A kid without a size is drawn at 1/n; no kid below 0.05.
TEST(PaneTree, SplitKidBases) {
  // With sizes {0.5, 0.5} and three kids, kid 2 has no size and gets 1/3, while kid 0 keeps 0.5,
  // so the three do not add up to 1. The negative and the NaN share both end at 0.05.
  struct Case {
    std::vector<float> sizes;
    size_t i, n;
    float want;
  } cases[] = {
      {{0.5f, 0.5f}, 2, 3, 1.f / 3},       {{0.5f, 0.5f}, 0, 3, 0.5f},
      {{0.01f, 0.99f}, 0, 2, 0.05f},       {{-1.f, 2.f}, 0, 2, 0.05f},
      {{std::nanf(""), 1.f}, 0, 2, 0.05f}, {{}, 0, 4, 0.25f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(split_kid_basis(c.sizes, c.i, c.n), c.want) << c.i;
}

TEST(PaneLayoutSave, SavedTreeKeepsSessionPanesOnly) {
  RemoteTarget b{"box-b", "Box B"};
  // Panes 2 and 4 are the local shells: their session is empty and the last flag is true. They
  // leave no leaf in a saved tree, so a split of just these two saves as nothing.
  std::vector<PaneSaveInfo> panes = {
      {1, LocalTarget{}, "main", false},
      {2, LocalTarget{}, "", true},
      {3, b, "work", false},
      {4, LocalTarget{}, "", true},
  };
  // Dropping pane 2 from {0.5, 0.25, 0.25} leaves 0.5 and 0.25, with a sum of 0.75, so 2/3 and 1/3
  // are saved. When the focused pane is itself dropped, no leaf carries the mark.
  struct Case {
    const char* name;
    PaneTree tree;
    uint32_t focused;
    std::optional<SavedNode> want;
  } cases[] = {
      {"a leaf", L(1), 1, SL(LocalTarget{}, "main", true)},
      {"a local shell has none", L(2), 2, std::nullopt},
      {"an unknown pane has none", L(9), 1, std::nullopt},
      {"all local shells: nothing", Row({0.5, 0.5}, {L(2), L(4)}), 2, std::nullopt},
      {"a split keeping one kid is that kid", Row({0.5, 0.5}, {L(1), L(2)}), 2,
       SL(LocalTarget{}, "main", false)},
      {"kept shares divided by their sum", Row({0.5f, 0.25f, 0.25f}, {L(1), L(2), L(3)}), 3,
       SS(true, {0.5f / 0.75f, 0.25f / 0.75f}, {SL(LocalTarget{}, "main"), SL(b, "work", true)})},
      {"a column saves row false", Col({0.5, 0.5}, {L(1), L(3)}), 1,
       SS(false, {0.5, 0.5}, {SL(LocalTarget{}, "main", true), SL(b, "work")})},
      {"shares summing to zero save as equal shares", Row({0.f, 0.f}, {L(1), L(3)}), 1,
       SS(true, {0.5, 0.5}, {SL(LocalTarget{}, "main", true), SL(b, "work")})},
      {"a surplus size is ignored", Row({0.5f, 0.5f, 0.9f}, {L(1), L(3)}), 1,
       SS(true, {0.5, 0.5}, {SL(LocalTarget{}, "main", true), SL(b, "work")})},
      {"a missing size drops its kid", Row({1.0f}, {L(1), L(3)}), 1,
       SL(LocalTarget{}, "main", true)},
  };
  for (auto& c : cases) {
    auto got = saved_pane_layout(c.tree, panes, c.focused);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Not-a-number shares never reach the file.
  PaneTree bad = Row({std::nanf(""), 0.5f}, {L(1), L(3)});
  auto got = saved_pane_layout(bad, panes, 1);
  ASSERT_TRUE(got);
  // NaN equals nothing, not even itself, so this comparison fails if one is left in the sizes.
  EXPECT_EQ(std::get<SavedSplit>(got->v).sizes, (std::vector<float>{0.5f, 0.5f}));
}

// Restoring asks the callback for a pane id at each saved leaf and builds the tree from the
// answers. The ids count up from 10, so their places in `want` show the order in which the leaves
// were visited.
TEST(PaneLayoutSave, RestoreMakesOnePanePerLeafDepthFirst) {
  RemoteTarget b{"box-b", "Box B"};
  struct Case {
    const char* name;
    SavedNode saved;
    PaneTree want;
    // Empty when no saved leaf carries the focus mark, as in the second row.
    std::optional<uint32_t> focused;
    std::vector<std::string> sessions;
  } cases[] = {
      {"a leaf", SL(LocalTarget{}, "main", true), L(10), 10, {"main"}},
      {"sizes as saved",
       SS(true, {0.3f, 0.7f}, {SL(LocalTarget{}, "a"), SL(b, "b")}),
       Row({0.3f, 0.7f}, {L(10), L(11)}),
       std::nullopt,
       {"a", "b"}},
      {"row false is a column; a wrong count gives equal shares",
       SS(false, {1.0f}, {SL(LocalTarget{}, "a"), SL(b, "b", true), SL(LocalTarget{}, "c")}),
       Col({1.0f / 3, 1.0f / 3, 1.0f / 3}, {L(10), L(11), L(12)}),
       11,
       {"a", "b", "c"}},
      {"two focused leaves: the later wins",
       SS(true, {0.5, 0.5},
          {SL(LocalTarget{}, "a", true), SS(false, {0.5, 0.5}, {SL(b, "b"), SL(b, "c", true)})}),
       Row({0.5, 0.5}, {L(10), Col({0.5, 0.5}, {L(11), L(12)})}),
       12,
       {"a", "b", "c"}},
  };
  for (auto& c : cases) {
    // Starts again for each row, so that every `want` can name its ids from 10 on.
    uint32_t next = 10;
    std::vector<std::string> made;
    std::optional<uint32_t> focused;
    PaneTree t = restore_pane_layout(
        c.saved,
        [&](const SavedLeaf& l) {
          // Noting the session at each call checks the order and the number of calls, which the
          // tree of ids alone would not tie to the saved leaves.
          made.push_back(l.session);
          return next++;
        },
        focused);
    expect_tree(t, c.want, c.name);
    EXPECT_EQ(focused, c.focused) << c.name;
    EXPECT_EQ(made, c.sessions) << c.name;
  }
}

// The pane ids change on the way, 1, 2 and 3 becoming 50, 51 and 52; the shape, the sizes and what
// the callback receives for each leaf are checked against the start.
TEST(PaneLayoutSave, SaveThenRestoreKeepsShapeTargetsSessionsAndFocus) {
  RemoteTarget b{"box-b", "Box B"};
  // Panes 1 and 3 share the session name "main", and pane 2 alone has an identity, so one that got
  // lost or landed on the first leaf would be noticed.
  std::vector<PaneSaveInfo> panes = {{1, LocalTarget{}, "main", false},
                                     {2, b, "work", false, {"$4", 1700000000}},
                                     {3, LocalTarget{}, "main", false}};
  PaneTree t = Row({0.25f, 0.75f}, {L(1), Col({0.4f, 0.6f}, {L(2), L(3)})});
  auto saved = saved_pane_layout(t, panes, 2);
  ASSERT_TRUE(saved);
  std::vector<PaneSaveInfo> again;
  uint32_t next = 50;
  std::optional<uint32_t> focused;
  PaneTree back = restore_pane_layout(
      *saved,
      [&](const SavedLeaf& l) {
        // Rebuilds the save record from the leaf and the new id, so the checks below can read the
        // target, session and identity back in the order of the leaves.
        again.push_back({next, l.target, l.session, false, l.identity});
        return next++;
      },
      focused);
  expect_tree(back, Row({0.25f, 0.75f}, {L(50), Col({0.4f, 0.6f}, {L(51), L(52)})}));
  // Has to hold before the elements are indexed below.
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[1].target, SavedTarget(b));
  EXPECT_EQ(again[1].session, "work");
  EXPECT_EQ(again[1].identity, (SessionIdentity{"$4", 1700000000}));
  // Pane 1 was given no identity, and the round trip must not make one up.
  EXPECT_FALSE(again[0].identity.known());
  // Pane 2 had the focus; its leaf is the second one visited and so gets 51.
  EXPECT_EQ(focused, 51u);
}

}  // namespace
}  // namespace desktop::workspace
