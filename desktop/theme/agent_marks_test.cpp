// State words, the team badge, pane keys, and the machine glyph laid out
// in a real window.
#include "desktop/theme/agent_marks.h"

#include <gtest/gtest.h>

#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::theme {
namespace {

// Puts each word through the label, the single lookup and the table. The expected colours come
// from the same kit theme, so the test holds no colour numbers of its own.
TEST(AgentMarks, StateWords) {
  ui::kit::Theme kit = ui::kit::Theme::dark_default();
  auto readable = readable_text_colors(ThemeInputs::from_kit(kit));
  struct Case {
    std::string word, label;
    ui::Hsla colour;
  };
  // "idle", "unknown" and "delegated" have no case in the code: they keep their text and take the
  // plain readable colour. So does "Working", which shows that letter case counts.
  std::vector<Case> cases = {
      {"", "unknown", readable[1]},        {"working", "working", kit.accent},
      {"running", "working", kit.accent},  {"waiting", "needs input", readable[4]},
      {"done", "done", kit.success},       {"lost", "lost", kit.danger},
      {"error", "error", kit.danger},      {"idle", "idle", readable[1]},
      {"unknown", "unknown", readable[1]}, {"delegated", "delegated", readable[1]},
      {"Working", "Working", readable[1]},
  };
  AgentStateColors table = agent_state_colors(kit);
  for (auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(agent_state_label(c.word), c.label);
    EXPECT_EQ(agent_state_color(c.word, kit), c.colour);
    EXPECT_EQ(table.of(c.word), c.colour) << "the table worked out once colours alike";
  }
  // If these two were equal, the rows "working" and "Working" could not be told apart by colour.
  EXPECT_NE(readable[1], kit.accent);
}

TEST(AgentMarks, TeamBadgeTexts) {
  EXPECT_EQ(workers_count_label(1, false), "team of 1");
  EXPECT_EQ(workers_count_tooltip(1),
            "Leads a team of 1 worker, adopted as one worker: it reports for them");
  // The compact label drops the number, so the count is left to the tooltip.
  EXPECT_EQ(workers_count_label(3, true), "team");
  EXPECT_NE(workers_count_tooltip(3).find("3 workers"), std::string::npos);
  EXPECT_NE(workers_count_tooltip(0).find("0 workers"), std::string::npos);
}

TEST(AgentMarks, SplitSessionPaneKey) {
  using Split = std::pair<std::optional<std::string>, std::string>;
  struct Case {
    std::string key;
    Split want;
  };
  // The last row expects an empty session, not a missing one; "%3" without a slash expects a
  // missing one. The pair's optional keeps the two apart.
  std::vector<Case> cases = {
      {"main/%3", {"main", "%3"}},
      {"%3", {std::nullopt, "%3"}},
      {"main/", {std::nullopt, "main/"}},
      {"a/b/%3", {std::nullopt, "a/b/%3"}},
      {"/%3", {"", "%3"}},
  };
  for (auto& c : cases) EXPECT_EQ(split_session_pane_key(c.key), c.want) << c.key;
}

// The window's root view. It sets the children at the start of the row's cross axis, at their own
// height, so the sizes measured below are the glyph's and not the window's.
struct Host {
  ui::Hsla colour;
  ui::AnyElement render(ui::Window&, ui::Context<Host>&) {
    return ui::div()
        .id("host")
        .size_full()
        .flex_row()
        .items(ui::Align::Start)
        .child(machine_glyph(colour, 2, "glyph"))
        .child(workers_count_badge("badge", 3, 6, true, Palette{}));
  }
};

TEST(AgentMarks, MachineGlyphAtScaleTwo) {
  ui::App app;
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {200, 100}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w) << w.error().text();
  (*w)->resize({200, 100});
  (*w)->set_root(app.make_value(Host{ui::rgb(0x4ade80)}));
  ui::testing::Harness h(**w);
  // The bounds read below come from this draw's layout, so it has to run first, after the root is
  // set.
  h.draw();
  auto screen = h.bounds_of("glyph-screen");
  auto stand = h.bounds_of("glyph-stand");
  auto outer = h.bounds_of("glyph");
  ASSERT_TRUE(screen && stand && outer);
  // Each size is the base times two: 11 and 8 give 22 and 16 for the screen, 6 and 1.2 give 12 and
  // 2.4 for the stand.
  EXPECT_FLOAT_EQ(screen->size.width, 22);
  EXPECT_FLOAT_EQ(screen->size.height, 16);
  EXPECT_FLOAT_EQ(stand->size.width, 12);
  EXPECT_FLOAT_EQ(stand->size.height, 2.4f);
  // The gap, from the screen's lower edge to the stand's top: 1 times two.
  EXPECT_FLOAT_EQ(stand->origin.y - (screen->origin.y + screen->size.height), 2);
  // Centred across: the stand's middle under the screen's.
  EXPECT_FLOAT_EQ(stand->origin.x + 6, screen->origin.x + 11);
  // The column is as wide as its widest child, the screen.
  EXPECT_FLOAT_EQ(outer->size.width, 22);
  // Bounds tell nothing of corners or outline, so these are read from the element's style. The
  // radius doubles from 1.5 to 3, while the outline stays at 1.
  auto* screen_el = dynamic_cast<ui::Div*>(h.find("glyph-screen"));
  ASSERT_NE(screen_el, nullptr);
  EXPECT_EQ(screen_el->style.corner_radii.top_left, 3);
  EXPECT_EQ(screen_el->style.border_widths.left, 1);
  EXPECT_EQ(screen_el->style.border_color, ui::rgb(0x4ade80));
  auto badge = h.bounds_of("badge");
  ASSERT_TRUE(badge);
  EXPECT_GT(badge->size.width, 12);
}

}  // namespace
}  // namespace desktop::theme
