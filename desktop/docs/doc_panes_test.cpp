#include "desktop/docs/doc_panes.h"

#include <gtest/gtest.h>

namespace desktop::docs {
namespace {

TEST(DocPanesPart, SplitCloseAndActivate) {
  DocPanes panes;
  EXPECT_EQ(panes.active(), 1u);
  EXPECT_EQ(panes.count(), 1u);
  panes.at(1).doc_id = "notes";
  panes.at(1).mode = PaneMode::Source;

  // A split copies the pane's document and mode, not its editor, and takes
  // the focus.
  auto two = panes.split(1, SplitDirection::Right);
  ASSERT_EQ(two, 2u);
  EXPECT_EQ(panes.at(2).doc_id, "notes");
  EXPECT_EQ(panes.at(2).mode, PaneMode::Source);
  EXPECT_EQ(panes.active(), 2u);
  EXPECT_EQ(panes.layout().pane_ids(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(panes.split(9, SplitDirection::Down), std::nullopt) << "no such pane";
  EXPECT_EQ(panes.find(9), nullptr);

  EXPECT_FALSE(panes.activate(2)) << "already the active one";
  EXPECT_TRUE(panes.activate(1));

  // Closing the active pane hands the focus to one that is left; the last
  // pane stays.
  ASSERT_TRUE(panes.close(1));
  EXPECT_EQ(panes.active(), 2u);
  EXPECT_EQ(panes.find(1), nullptr);
  EXPECT_FALSE(panes.close(2));
  EXPECT_EQ(panes.count(), 1u);
}

TEST(DocPanesPart, DividerDrag) {
  DocPanes panes;
  ASSERT_EQ(panes.split(1, SplitDirection::Right), 2u);
  const uint64_t split = 3;  // the split's id follows its new pane's
  panes.split_bounds(split) = std::make_shared<ui::BoundsRecord>();
  panes.split_bounds(split)->bounds = {{100, 0}, {400, 300}};

  EXPECT_FALSE(panes.drag_to({200, 10})) << "no drag under way";
  EXPECT_FALSE(panes.end_drag());
  panes.start_drag(split);
  ASSERT_TRUE(panes.drag_to({200, 10}));
  EXPECT_FLOAT_EQ(panes.layout().ratio, 0.25f);
  ASSERT_TRUE(panes.drag_to({0, 10}));
  EXPECT_FLOAT_EQ(panes.layout().ratio, kMinSplitRatio);
  EXPECT_TRUE(panes.end_drag());
  EXPECT_FALSE(panes.drag_to({300, 10}));
  EXPECT_FLOAT_EQ(panes.layout().ratio, kMinSplitRatio);
}

}  // namespace
}  // namespace desktop::docs
