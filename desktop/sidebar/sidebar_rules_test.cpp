// The sidebar's click, drop and size rules, and the icon paths, as tables.
#include <gtest/gtest.h>

#include "desktop/sidebar/elements.h"
#include "desktop/sidebar/sidebar_model.h"

namespace desktop::sidebar {
namespace {

TEST(SidebarRules, SessionRowClicks) {
  struct Case {
    bool alt;
    int count;
    bool keyboard;
    bool current;
    SessionClick want;
  } cases[] = {
      {true, 1, false, true, SessionClick::SplitRight},  // Alt on the current row splits
      {true, 1, false, false, SessionClick::SplitRight},
      {false, 1, false, true, SessionClick::Fold},  // a single click folds the current row
      {false, 2, false, true, SessionClick::Open},  // a double click opens it
      {false, 1, true, true, SessionClick::Fold},   // the keyboard folds it
      {false, 1, false, false, SessionClick::Open},
      {false, 1, true, false, SessionClick::Open},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session_click_effect(c.alt, c.count, c.keyboard, c.current), c.want)
        << c.alt << c.count << c.keyboard << c.current;
}

TEST(SidebarRules, WindowRowClicks) {
  struct Case {
    bool alt;
    int count;
    bool keyboard;
    bool terminal_tab;
    WindowClick want;
  } cases[] = {
      {false, 1, true, true, WindowClick::Goto},   {false, 2, false, true, WindowClick::Rename},
      {true, 2, false, true, WindowClick::Rename}, {true, 1, false, true, WindowClick::SplitRight},
      {true, 1, false, false, WindowClick::Goto},  // a Settings tab: no split
      {false, 1, false, true, WindowClick::Goto},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_click_effect(c.alt, c.count, c.keyboard, c.terminal_tab), c.want)
        << c.alt << c.count << c.keyboard << c.terminal_tab;
}

TEST(SidebarRules, DropSideIsTheNearestEdge) {
  struct Case {
    float u, v;
    DropSide want;
  } cases[] = {
      {0.5f, 0.5f, DropSide::Left},  {0.1f, 0.05f, DropSide::Top}, {0.5f, 0.9f, DropSide::Bottom},
      {0.9f, 0.5f, DropSide::Right}, {-3.f, 0.5f, DropSide::Left}, {0.5f, 7.f, DropSide::Bottom},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_side(c.u, c.v), c.want) << c.u << "," << c.v;
  // A pane of no size counts as 1 px.
  EXPECT_EQ(drop_side_in({0, 0}, {0, 0}), DropSide::Left);
  EXPECT_EQ(drop_side_in({50, 180}, {100, 200}), DropSide::Bottom);
}

TEST(SidebarRules, IndentsAndWindowColumnByWidth) {
  struct Case {
    float width, indent, margin, padding;
  } cases[] = {{219, 8, 5, 1}, {220, 12, 7, 1}, {299, 12, 7, 1}, {300, 16, 9, 4}, {480, 16, 9, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(level_indent(c.width), c.indent) << c.width;
    EXPECT_EQ(window_column_margin(c.width), c.margin) << c.width;
    EXPECT_EQ(window_column_padding(c.width), c.padding) << c.width;
  }
}

TEST(SidebarRules, IconPaths) {
  theme::IconTable table{{"nodedotjs", "M0 0"}, {"generic", "M0 0"}};
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"node", "cmdicon/generic.svg"},
      {"nodedotjs", "cmdicon/nodedotjs.svg"},
      {"Node", std::nullopt},
      {std::string(41, 'a'), std::nullopt},
      {std::string(40, 'a'), "cmdicon/generic.svg"},
      {"", std::nullopt},
      {"a b", std::nullopt},
      {"../x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_icon_path(c.name, table), c.want) << c.name;
  // A table that did not load: every valid name is drawn generic.
  EXPECT_EQ(command_icon_path("nodedotjs", theme::IconTable{}), "cmdicon/generic.svg");
  theme::IconTable os{{"ubuntu", "M0 0"}};
  EXPECT_EQ(os_icon_path("ubuntu", os), "os/ubuntu.svg");
  EXPECT_EQ(os_icon_path("wsl", os), "os/generic.svg");
  EXPECT_EQ(os_icon_path("", os), "os/generic.svg");
  // The program's own table knows the fifteen systems and the 350 commands'
  // names it is asked for here.
  EXPECT_EQ(os_icon_path("debian"), "os/debian.svg");
  EXPECT_EQ(command_icon_path("nodedotjs"), "cmdicon/nodedotjs.svg");
  EXPECT_EQ(command_icon_path("node"), "cmdicon/generic.svg");
}

TEST(SidebarRules, MachineIdParts) {
  EXPECT_EQ(machine_id_part(MachineTarget::this_machine()), "local");
  EXPECT_EQ(machine_id_part(MachineTarget::remote("box-2", "Box")), "box-2");
}

}  // namespace
}  // namespace desktop::sidebar
