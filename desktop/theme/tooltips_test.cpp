// The hover texts that name keys, on both kinds of build, the offline
// mark's text, and the long tip wrapping within its width where the short
// one stays on one line.
#include "desktop/theme/tooltips.h"

#include <gtest/gtest.h>

#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::theme {
namespace {

TEST(Tooltips, KeyHintsOfBothPlatforms) {
  struct Case {
    std::string (*text)(bool);
    const char* ctrl;
    const char* mac;
  };
  for (const Case& c : {
           Case{compose_tooltip,
                "Write a message and send it to this terminal in one go (Ctrl+Shift+K)",
                "Write a message and send it to this terminal in one go (\u21e7\u2318E)"},
           Case{terminal_or_chat_tooltip, "The agent as a terminal, or as chat (Ctrl+Alt+Shift+J)",
                "The agent as a terminal, or as chat (\u21e7\u2318J)"},
           Case{zoomed_pane_tooltip,
                "One pane is zoomed to fill the window. Show all panes (Ctrl+Shift+Z)",
                "One pane is zoomed to fill the window. Show all panes (\u21e7\u2318\u21a9)"},
           Case{agent_graph_tooltip,
                "This window's agents and who they handed work to (Ctrl+Alt+Shift+G)",
                "This window's agents and who they handed work to (\u21e7\u2318G)"},
       }) {
    EXPECT_EQ(c.text(false), c.ctrl);
    EXPECT_EQ(c.text(true), c.mac);
  }
  // This build is not a macOS one: its hints are the Ctrl ones.
  EXPECT_FALSE(kMacKeys);
  EXPECT_EQ(offline_tooltip("quorvel.example"),
            "No connection to quorvel.example. This machine's sessions keep working; other "
            "machines, sharing, and sign-in wait for it.");
}

TEST(Tooltips, ALongTipWrapsWithinItsWidth) {
  ui::App app;
  ui::kit::init(app);
  ui::Window* w = ui::testing::open_window(app, {1200, 400});
  ASSERT_NE(w, nullptr);
  std::string role;
  for (int i = 0; i < 40; ++i) role += "review ";
  ui::testing::show(app, *w, [&](ui::Window& win) -> ui::AnyElement {
    return ui::div()
        .size_full()
        .items(ui::Align::Start)
        .flex_col()
        .child(ui::div().id("short").child(tip(role)(win, app)))
        .child(ui::div().id("long").child(long_tip(role)(win, app)))
        .child(ui::div().id("one").child(long_tip("Role: short")(win, app)));
  });
  ui::testing::Harness h(*w);
  h.draw();
  auto short_box = *h.bounds_of("short");
  auto long_box = *h.bounds_of("long");
  auto one_box = *h.bounds_of("one");
  EXPECT_GT(short_box.size.width, kLongTipWidth) << "a short tip keeps its one line";
  EXPECT_LE(long_box.size.width, kLongTipWidth + 0.5f);
  EXPECT_GT(long_box.size.height, 2 * one_box.size.height) << "wrapped, not widened";
  EXPECT_LT(one_box.size.width, kLongTipWidth) << "a short text is not stretched";
}

}  // namespace
}  // namespace desktop::theme
