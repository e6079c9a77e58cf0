// The sidebar's part: how wide it is drawn for a window's width (it gives
// way to the terminal below 700 px, shown anyway by its toggle until the
// window is wide again), the side a dragged row opens on (kept past the
// leave that comes before the drop), a note that only a timer of its own
// text clears, and one menu open at a time.
#include "desktop/workspace/window_sidebar.h"

#include <gtest/gtest.h>

#include "desktop/core/settings/settings.h"
#include "desktop/workspace/sidebar_flows.h"

namespace desktop::workspace {
namespace {

TEST(WindowSidebar, TheWidthForTheWindowsWidth) {
  struct Case {
    bool open;
    float setting;
    std::optional<float> dragged;
    bool anyway;
    float window;
    std::optional<float> shown;
  };
  const Case cases[] = {
      {false, 300, std::nullopt, false, 1440, std::nullopt},  // closed
      {true, 300, std::nullopt, false, 1440, 300.f},          // the setting
      {true, 300, std::nullopt, false, 0, 300.f},             // no frame yet
      {true, 900, std::nullopt, false, 1440, 480.f},          // at most 480
      {true, 100, std::nullopt, false, 1440, 180.f},          // at least 180
      {true, 300, 400.f, false, 1440, 400.f},                 // the dragged edge
      {true, 440, std::nullopt, false, 800, 280.f},           // the terminal keeps 520
      {true, 440, std::nullopt, false, 699, std::nullopt},    // gives way
      {true, 440, std::nullopt, true, 699, 180.f},            // shown anyway, at its least
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.setting << " in " << c.window);
    core::Settings set;
    set.sidebar_open = c.open;
    set.sidebar_width = c.setting;
    WindowSidebar side;
    if (c.dragged) {
      side.start_resize();
      side.drag_edge_to(*c.dragged);
    }
    if (c.anyway) side.toggle_shown_anyway();
    EXPECT_EQ(side.shown_width(set, c.window), c.shown);
  }
}

TEST(WindowSidebar, TheEdgeTheToggleAndTheRoom) {
  core::Settings set;
  WindowSidebar side;
  EXPECT_FALSE(side.end_resize()) << "an edge never dragged saves nothing";
  side.start_resize();
  side.drag_edge_to(900);
  EXPECT_TRUE(side.resizing());
  EXPECT_EQ(side.end_resize(), 480.f);
  EXPECT_FALSE(side.resizing());
  EXPECT_EQ(side.width(set), set.sidebar_width) << "the setting again after the release";

  EXPECT_TRUE(WindowSidebar::gives_way(set, 699));
  EXPECT_FALSE(WindowSidebar::gives_way(set, 700));
  side.toggle_shown_anyway();
  side.follow_room(true);
  EXPECT_TRUE(side.shown_anyway()) << "still narrow: the toggle holds";
  side.follow_room(false);
  EXPECT_FALSE(side.shown_anyway()) << "wide again: the sidebar follows its setting";
}

TEST(WindowSidebar, ADraggedRowsSideOutlivesTheLeaveBeforeItsDrop) {
  using sidebar::DropSide;
  WindowSidebar side;
  EXPECT_TRUE(side.drag_over_pane(3, DropSide::Top));
  EXPECT_FALSE(side.drag_over_pane(3, DropSide::Top)) << "the same side draws nothing";
  EXPECT_FALSE(side.drag_left_pane(4)) << "another pane's leave";
  EXPECT_TRUE(side.drag_left_pane(3));
  EXPECT_FALSE(side.drop_indicator());
  EXPECT_EQ(side.take_drop(3), DropSide::Top);
  EXPECT_EQ(side.take_drop(3), DropSide::Right) << "taken once; the right without one";
  side.drag_over_pane(5, DropSide::Left);
  EXPECT_EQ(side.take_drop(6), DropSide::Right) << "a drop on another pane";
  EXPECT_FALSE(side.drop_indicator()) << "the drop clears the indicator";
}

TEST(WindowSidebar, HoversMenusAndTheNote) {
  WindowSidebar side;
  sidebar::SessionKey a{sidebar::MachineTarget::this_machine(), "a"};
  sidebar::SessionKey b{sidebar::MachineTarget::this_machine(), "b"};
  EXPECT_TRUE(side.hover_session(a, true));
  EXPECT_FALSE(side.hover_session(a, true));
  EXPECT_FALSE(side.hover_session(b, false)) << "a row not hovered leaves nothing";
  EXPECT_TRUE(side.hover_session(b, true));
  EXPECT_FALSE(side.hover_session(a, false)) << "b's hover stays";
  EXPECT_EQ(side.hovered_session(), b);

  side.open_machine_menu(sidebar::MachineTarget::this_machine());
  side.toggle_account_menu();
  EXPECT_TRUE(side.account_menu_open());
  side.open_window_menu({sidebar::MachineTarget::this_machine(), "a", 1});
  EXPECT_FALSE(side.machine_menu());
  EXPECT_FALSE(side.account_menu_open()) << "one menu at a time";
  side.close_menus();
  EXPECT_FALSE(side.window_menu());

  SidebarFlows flows{nullptr};  // the state alone: no window to come back to
  flows.set_note("one", true, {});
  flows.set_note("two", false, {});
  EXPECT_FALSE(flows.clear_note("one")) << "an older note's timer";
  EXPECT_TRUE(flows.clear_note("two"));
  EXPECT_FALSE(flows.note());

  EXPECT_EQ(side.mode("local"), sidebar::SidebarMode::Agents);
  side.set_mode("local", sidebar::SidebarMode::Metrics);
  EXPECT_EQ(side.mode("local"), sidebar::SidebarMode::Metrics);
  side.toggle_fold("g", true);
  EXPECT_FALSE(side.folds().at("g")) << "from its fallback";
}

}  // namespace
}  // namespace desktop::workspace
