// A multiplexer pane's history in UI mode, against a real share: the wheel
// over a pane opens its captured scrollback in place of it, typing closes
// it, and a pane on the alternate screen gets the wheel as mouse reports.
#include <gtest/gtest.h>

#include <sstream>

#include "desktop/core/net/url.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/view/terminal_view_testing.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/share_fixture.h"

namespace desktop::terminal {
namespace {

using namespace std::chrono_literals;
using testing::line_text;

constexpr const char* kToken = "pane-history-test-token";

TEST(PaneHistoryOfAShare, TheWheelOpensAPanesScrollbackAndTypingClosesIt) {
  qv::testing::ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {700, 420}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  ui::Window& window = **w;
  window.resize({700, 420});
  int port = share.port;
  Connector connector = [port](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    core::ShareClient c;
    c.auth = {core::ShareAuth::Kind::Token, kToken};
    c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port));
    co_return c;
  };
  auto view = TerminalView::new_session_terminal(app, connector, "main", "hist1", true);
  window.set_root(view);
  ui::testing::Harness h(window);
  h.draw();
  view.read(app).focus_handle().focus(window);
  auto status = [&] { return session_status(view.read(app).session()); };
  ASSERT_TRUE(h.run_until([&] { return status() == SessionStatus::connected(); }, 30s));
  auto screen = [&] {
    auto t = view.read(app).session().term()->lock();
    std::string out;
    for (int l = t->topmost_line(); l <= t->bottommost_line(); ++l) out += line_text(*t, l) + "\n";
    return out;
  };
  share.tmux({"set", "-g", "mouse", "on"});
  h.type("clear; seq 1 300 | sed 's/^/n/'\r");
  ASSERT_TRUE(h.run_until([&] { return screen().find("n300") != std::string::npos; }, 30s))
      << screen();
  ASSERT_TRUE(h.run_until(
      [&] {
        auto m = view.read(app).session().term()->lock()->modes();
        return m.sgr_mouse && m.mouse_tracking();
      },
      30s));

  // The window's one pane, as the workspace reads it.
  std::istringstream geo(
      share.tmux({"display", "-p", "-t", "main__hist1",
                  "#{pane_id} #{pane_left} #{pane_top} #{pane_width} #{pane_height}"}));
  PaneRow pane;
  int left = 0, top = 0, width = 0, height = 0;
  geo >> pane.id >> left >> top >> width >> height;
  ASSERT_FALSE(pane.id.empty());
  pane.left = uint16_t(left), pane.top = uint16_t(top), pane.width = uint16_t(width),
  pane.height = uint16_t(height);
  pane.active = true;
  view.update(app, [&](TerminalView& v, ui::Context<TerminalView>& cx) {
    v.set_terminal_pane_rows({pane}, cx);
    v.set_terminal_ui_mode(true, cx);
  });
  const CellMetrics m = *view.read(app).cell_metrics();
  ui::Point over{view.read(app).grid_origin().x + 3 * m.cell_width,
                 view.read(app).grid_origin().y + 3 * m.line_height};
  window.dispatch_scroll_wheel({over, {0, 4}, true, {}});
  window.dispatch_scroll_wheel({over, {0, 1}, true, {}});  // added to the pending request
  ASSERT_TRUE(h.run_until(
      [&] { return TerminalViewProbe::pane_history(view.read(app)).has_value(); }, 15s));
  EXPECT_EQ(TerminalViewProbe::pane_history(view.read(app))->grid->display_offset(), 5);
  h.draw();
  auto* banner = h.find("history-banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(static_cast<ui::TextElement*>(banner->children[0]->children[0].get())->text(),
            "\u2191 5 lines \u00b7 scroll down or type to go back");
  // Its lines are the pane's scrollback.
  {
    const Term& g = *TerminalViewProbe::pane_history(view.read(app))->grid;
    EXPECT_GT(g.history_size(), 200);
    std::string first = line_text(g, -g.display_offset());
    EXPECT_TRUE(first.starts_with("n")) << first;
  }
  // Typing closes it and goes to the program.
  h.type("echo still-here\r");
  EXPECT_FALSE(TerminalViewProbe::pane_history(view.read(app)).has_value());
  ASSERT_TRUE(h.run_until([&] { return screen().find("still-here\n") != std::string::npos; }, 15s));

  // A pane on the alternate screen: the wheel goes to it, and the pane is
  // left alone for a while.
  h.type("clear; printf '\\033[?1049h'; sleep 60\r");
  ASSERT_TRUE(h.run_until(
      [&] {
        return share.tmux({"display", "-p", "-t", pane.id, "#{alternate_on}"}) == "1\n";
      },
      15s));
  window.dispatch_scroll_wheel({over, {0, 2}, true, {}});
  ASSERT_TRUE(h.run_until([&] { return view.read(app).history_fallback_recent(pane.id); }, 15s));
  EXPECT_FALSE(TerminalViewProbe::pane_history(view.read(app)).has_value());
  EXPECT_FALSE(TerminalViewProbe::history_request(view.read(app)).has_value());
}

}  // namespace
}  // namespace desktop::terminal
