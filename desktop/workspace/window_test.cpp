// The window end to end, headless, against a real share (`qv __agent` on a
// private tmux with a temporary home): opening the default session, typing,
// split views, the divider, closing a view, the pane bar in UI mode, and a
// second run in the same home putting everything back.
#include "desktop/ui/window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/workspace/workspace.h"
#include "tests/share_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
namespace ws = theme::workspace;

constexpr const char* kToken = "workspace-window-test-token";

struct WindowTest : ::testing::Test {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> root;
  std::unique_ptr<ui::testing::Harness> h;

  void open_window() {
    ui::kit::init(app);
    static bool keys = false;
    if (!keys) theme::install_keymap(app);
    keys = true;
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1280, 800}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize({1280, 800});
    WorkspaceOptions opts;
    opts.poll_period = 300ms;
    root = Workspace::open(*window, opts);
    window->set_root(root);
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  void close_window() {
    h.reset();
    root = {};
    if (window) window->close();
    window = nullptr;
    // The closed window and its workspace go on the next turn of the loop.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  const Workspace& w() { return root.read(app); }
  void update(const std::function<void(Workspace&, Workspace::Cx&)>& f) {
    root.update(app, [&](Workspace& x, Workspace::Cx& cx) { f(x, cx); });
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        limit);
  }
  std::string screen(uint32_t pane_id) {
    for (const auto& t : w().tabs)
      for (const auto& p : t.panes)
        if (p.id == pane_id) {
          auto term = p.terminal.read(app).session.term()->lock();
          std::string out;
          for (int l = term->topmost_line(); l <= term->bottommost_line(); ++l)
            out += terminal::testing::line_text(*term, l) + "\n";
          return out;
        }
    return "";
  }
  std::string statuses() {
    std::string out;
    for (const auto& p : tab0()->panes) {
      const auto& s = p.terminal.read(app).session;
      auto st = terminal::session_status(s);
      out += p.client_name + ": " + std::to_string(int(st.kind)) + " " + st.message + "\n";
    }
    return out;
  }
  std::string label(size_t tab) {
    auto* el = h->find("tab-label-" + std::to_string(tab));
    if (!el || el->children.empty()) return "";
    return static_cast<ui::TextElement*>(el->children[0].get())->text();
  }
  const Tab* tab0() { return w().tabs.empty() ? nullptr : &w().tabs[0]; }
  // The share's view sessions of main that a client holds: a closed
  // pane's view is left behind unattached.
  size_t view_sessions(qv::testing::ShareProcess& share) {
    std::string ls = share.tmux({"list-sessions", "-F", "#{session_name} #{session_attached}"});
    size_t n = 0, at = 0;
    while (at < ls.size()) {
      size_t end = ls.find('\n', at);
      if (end == std::string::npos) end = ls.size();
      std::string line = ls.substr(at, end - at);
      if (line.starts_with("main__") && !line.ends_with(" 0")) ++n;
      at = end + 1;
    }
    return n;
  }
};

TEST_F(WindowTest, OpensMainSplitsDragsClosesAndComesBack) {
  qv::testing::ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  // The share record the start verb writes: the window finds the share by it.
  nlohmann::json rec = {{"pid", share.pid},
                        {"port", share.port},
                        {"token", kToken},
                        {"session", "main"},
                        {"url", "http://127.0.0.1:" + std::to_string(share.port)}};
  ASSERT_TRUE(base::write_file(share.home / "agent.json", rec.dump(), 0600));
  base::testing::ScopedEnv home("QUORVEL_HOME", share.home.path());

  open_window();
  uint32_t first = 0;
  {
    ui::testing::SavePngOnFailure png(*h, "workspace-window");
    ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share.log();
    const auto* found = std::get_if<ShareFound>(&w().local_share);
    ASSERT_NE(found, nullptr);
    std::string host = found->share.version.hostname;
    ASSERT_FALSE(host.empty());
    ASSERT_TRUE(until([&] { return label(0) == host + " \u203a main"; })) << label(0);

    first = tab0()->panes[0].id;
    ASSERT_TRUE(until([&] { return view_sessions(share) == 1; }));
    h->type("echo from-the-window-$((6*7))\r");
    ASSERT_TRUE(until([&] {
      return screen(first).find("from-the-window-42") != std::string::npos;
    })) << screen(first);

    // A second client of main beside it.
    ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
    ASSERT_EQ(tab0()->panes.size(), 2u);
    uint32_t second = tab0()->panes[1].id;
    EXPECT_EQ(tab0()->focused, second);
    EXPECT_NE(tab0()->panes[0].client_name, tab0()->panes[1].client_name);
    ASSERT_TRUE(until([&] { return view_sessions(share) == 2; })) << share.tmux({"ls"});
    EXPECT_EQ(label(0), host + " \u203a main +1");

    ASSERT_TRUE(h->dispatch(ws::NextView{}));
    EXPECT_EQ(tab0()->focused, first);
    h->draw();
    EXPECT_TRUE(tab0()->panes[0].terminal.read(app).focus_handle.is_focused(*window));

    // The divider stops where the right pane keeps 0.08.
    auto divider = h->bounds_of("divider-0--1");
    ASSERT_TRUE(divider);
    h->drag(divider->center(), {1279, divider->center().y});
    const auto* split = tab0()->layout.as_split();
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->sizes.size(), 2u);
    EXPECT_NEAR(split->sizes[1], 0.08f, 1e-5);
    EXPECT_NEAR(split->sizes[0], 0.92f, 1e-5);
    EXPECT_FALSE(w().drag);

    // Where the window stands is kept too.
    update([&](Workspace& x, Workspace::Cx&) {
      x.pending_placement = window_placement_of(*window);
      x.save_placement_now();
    });
    ASSERT_TRUE(base::exists(share.home / "desktop/window.json"));
    auto saved = load_tabs_file();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->tabs.size(), 1u);
  }

  // A second run in the same home puts back the tabs, the split's sizes,
  // the focused view and the active tab.
  close_window();
  open_window();
  ui::testing::SavePngOnFailure png(*h, "workspace-window-again");
  ASSERT_TRUE(until([&] { return tab0() && tab0()->panes.size() == 2; })) << share.log();
  const PaneSplit* split = tab0()->layout.as_split();
  ASSERT_NE(split, nullptr);
  EXPECT_FALSE(split->column);
  EXPECT_NEAR(split->sizes[0], 0.92f, 1e-5);
  EXPECT_NEAR(split->sizes[1], 0.08f, 1e-5);
  EXPECT_EQ(w().active, 0u);
  EXPECT_NE(tab0()->panes[0].client_name, tab0()->panes[1].client_name)
      << "two restored views of one session attach under names of their own";
  EXPECT_EQ(tab0()->focused, tab0()->panes[0].id) << "the left view had the focus";
  // The window opens on the display it was on, where it was.
  auto kept = parse_placement(*base::read_file(share.home / "desktop/window.json"));
  ASSERT_TRUE(kept);
  auto placement = load_window_placement({{1, 1}, {1280, 800}}, {640, 400});
  EXPECT_TRUE(placement.display.has_value());
  EXPECT_EQ(placement.bounds.origin, (ui::Point{kept->x, kept->y}));
  first = tab0()->panes[0].id;
  ASSERT_TRUE(until([&] { return view_sessions(share) == 2; }))
      << share.tmux({"ls"}) << statuses()
      << share.log().substr(share.log().size() > 3000 ? share.log().size() - 3000 : 0);

  // CloseTab closes only the focused view.
  ASSERT_TRUE(h->dispatch(ws::CloseTab{}));
  ASSERT_EQ(w().tabs.size(), 1u);
  ASSERT_EQ(tab0()->panes.size(), 1u);
  EXPECT_NE(tab0()->panes[0].id, first);
  ASSERT_TRUE(until([&] { return view_sessions(share) == 1; })) << share.tmux({"ls"});

  // UI mode: the pane bar lists main's windows; ctrl-shift-t adds one.
  ASSERT_TRUE(h->dispatch(ws::ToggleMode{}));
  uint32_t pane = tab0()->panes[0].id;
  std::string bar = "pane-bar-" + std::to_string(pane);
  ASSERT_TRUE(until([&] { return h->find(bar) && !tab0()->panes[0].windows.empty(); }));
  EXPECT_FLOAT_EQ(h->bounds_of(bar)->size.height, 30);
  size_t before = tab0()->panes[0].windows.size();
  int64_t index = tab0()->panes[0].windows[0].index;
  EXPECT_TRUE(h->find("pane-window-" + std::to_string(pane) + "-" + std::to_string(index)));
  ASSERT_TRUE(h->key("ctrl-shift-t"));
  ASSERT_TRUE(until([&] { return tab0()->panes[0].windows.size() == before + 1; }))
      << share.tmux({"list-windows", "-t", "main"});
}

}  // namespace
}  // namespace desktop::workspace
