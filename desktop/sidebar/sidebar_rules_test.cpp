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

// A session or window of one machine is never the same-named one of
// another; each part of a key counts.
TEST(SidebarRules, SessionAndWindowKeysNameTheirMachine) {
  const MachineTarget here = MachineTarget::this_machine(),
                      box = MachineTarget::remote("box", "Box"),
                      renamed = MachineTarget::remote("box", "Box 2");
  EXPECT_EQ((SessionKey{box, "main"}), (SessionKey{box, "main"}));
  EXPECT_FALSE((SessionKey{here, "main"}) == (SessionKey{box, "main"}));
  EXPECT_FALSE((SessionKey{box, "main"}) == (SessionKey{renamed, "main"}));
  EXPECT_FALSE((SessionKey{box, "main"}) == (SessionKey{box, "Main"})) << "byte for byte";
  EXPECT_EQ((WindowKey{box, "main", 2}), (WindowKey{box, "main", 2}));
  EXPECT_FALSE((WindowKey{box, "main", 2}) == (WindowKey{box, "main", 3}));
  EXPECT_FALSE((WindowKey{here, "main", 2}) == (WindowKey{box, "main", 2}));
}

TEST(SidebarRules, MachineIdParts) {
  EXPECT_EQ(machine_id_part(MachineTarget::this_machine()), "local");
  EXPECT_EQ(machine_id_part(MachineTarget::remote("box-2", "Box")), "box-2");
}

}  // namespace
}  // namespace desktop::sidebar

namespace desktop::sidebar {
namespace {

TEST(SidebarRules, OnlyBlocksFarOutOfViewAreLeftUnbuilt) {
  ui::Bounds list{{0, 100}, {300, 500}};  // 100..600; built from -400 to 1100
  struct Case {
    ui::Bounds block;
    bool far;
  } cases[] = {
      {{{0, 0}, {300, 0}}, false},       // never laid out
      {{{0, 200}, {300, 50}}, false},    // in view
      {{{0, 1050}, {300, 200}}, false},  // starts within a list's height below
      {{{0, 1101}, {300, 200}}, true},   // below that
      {{{0, -460}, {300, 50}}, true},    // ends above it
      {{{0, -420}, {300, 50}}, false},   // ends within it
  };
  for (const auto& c : cases)
    EXPECT_EQ(far_out_of_view(c.block, list), c.far)
        << c.block.origin.y << "+" << c.block.size.height;
  EXPECT_FALSE(far_out_of_view({{0, 5000}, {300, 50}}, ui::Bounds{}))
      << "a list never laid out builds everything";
}

}  // namespace
}  // namespace desktop::sidebar

namespace desktop::sidebar {
namespace {

TEST(SidebarRules, SessionRowRoomFor48Px) {
  // The size unit of the default 16 px font is 16 / 0.875.
  const float s = 16 / 0.875f, h = s / 2;
  SessionRowRight right{.agents = 12, .tally_kinds = 3, .largest = 10, .attached = 1};
  float badge = 2 * 0.25f * s + s / 2 + 2 + 3 * (0.125f * s + 11 + 2 * 6.2f * 1.03f);
  float attached = 0.75f * s * 1.55f * 1.03f;
  // Between 220 and 299 px: indent 12, no margin, end 1.
  float fixed =
      1 + 12 + 0 + 1 + 1 + h + 13 + h + (badge + h) + (attached + h) + (0.525f * s + 2 * h);
  float at48 = 48 + fixed;
  ASSERT_GT(at48, 220);
  ASSERT_LT(at48, 299);
  EXPECT_NEAR(session_title_room(at48, 16, right), 48, 1e-3);
  EXPECT_TRUE(session_controls_inline(at48 + 0.01f, 16, right));
  EXPECT_FALSE(session_controls_inline(at48 - 0.1f, 16, right)) << "47.9 px is too little";
  // The documents button and the question badge take their widths.
  SessionRowRight more = right;
  more.docs = true;
  more.question = true;
  EXPECT_NEAR(session_title_room(at48, 16, right) - session_title_room(at48, 16, more),
              24.72f + 14 + h, 1e-3);
  // Without tallies the agents count's digits size the badge.
  SessionRowRight plain{.agents = 2};
  SessionRowRight wide{.agents = 200};
  EXPECT_NEAR(session_title_room(400, 16, plain) - session_title_room(400, 16, wide),
              2 * 6.2f * 1.03f, 1e-3);
}

}  // namespace
}  // namespace desktop::sidebar
