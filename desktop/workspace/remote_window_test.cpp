// The window with a pane on the account's other machine: two real shares
// signed in to one fake account (tests/remote_fixture.h), B reached only
// through the fake relay's TLS side. A tabs.json holding a split of A's
// main and B's main reopens both panes; typing in B's pane runs there; the
// control plane is asked to open B once, and the poll reuses the link.
#include <gtest/gtest.h>

#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/workspace.h"
#include "tests/remote_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;

TEST(RemoteWindow, ASplitOfThisMachineAndAnotherComesBackAndTypesThere) {
  qv::testing::TwoShares two;
  ASSERT_FALSE(two.slugB.empty());
  using base::testing::ScopedEnv;
  ScopedEnv home("QUORVEL_HOME", two.dataA.path());
  ScopedEnv control("QUORVEL_CONTROL", two.cp.address());
  ScopedEnv issuer("QUORVEL_ISSUER", two.idp.issuer());
  ScopedEnv ca("QUORVEL_CA_FILE", two.ca.ca_file());

  SavedTabs saved;
  SavedSplit split{true,
                   {0.5f, 0.5f},
                   {SavedNode{SavedLeaf{LocalTarget{}, "main", false}},
                    SavedNode{SavedLeaf{RemoteTarget{two.slugB, "box-b"}, "main", true}}}};
  saved.tabs.push_back(SavedTermTab{SavedNode{split}});
  saved.active = 0;
  write_tabs_file(saved);
  two.cp.http().clear_requests();

  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {1280, 800}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  ui::Window* window = *w;
  window->resize({1280, 800});
  WorkspaceOptions opts;
  opts.poll_period = 300ms;
  auto root = Workspace::open(*window, opts);
  window->set_root(root);
  ui::testing::Harness h(*window);
  ui::testing::SavePngOnFailure png(h, "remote-window");
  auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return h.run_until(
        [&] {
          h.draw();
          return done();
        },
        limit);
  };
  auto tab = [&]() -> const Tab* {
    const auto& ws = root.read(app);
    return ws.tabs.empty() ? nullptr : &ws.tabs[0];
  };
  auto screen = [&](size_t i) {
    const auto& p = tab()->panes[i];
    auto term = p.terminal.read(app).session.term()->lock();
    std::string out;
    for (int l = term->topmost_line(); l <= term->bottommost_line(); ++l)
      out += terminal::testing::line_text(*term, l) + "\n";
    return out;
  };
  auto connected = [&](size_t i) {
    const auto& s = tab()->panes[i].terminal.read(app).session;
    return s && terminal::session_status(s).kind == terminal::SessionStatus::Kind::Connected;
  };

  ASSERT_TRUE(until([&] { return tab() && tab()->panes.size() == 2; })) << two.a->log();
  ASSERT_FALSE(is_local(tab()->panes[1].target));
  EXPECT_EQ(tab()->focused, tab()->panes[1].id);
  ASSERT_TRUE(until([&] { return connected(0) && connected(1); })) << screen(0) << "\n---\n"
                                                                   << screen(1);

  // Typing goes to the focused pane: B's.
  h.type("echo on-b-$((6*7)) > \"$QUORVEL_HOME/typed\"; echo on-b-done\r");
  ASSERT_TRUE(until([&] { return screen(1).find("on-b-done") != std::string::npos; })) << screen(1);
  // The command ran on B: its share's home holds the file (the shell in
  // B's tmux has B's environment).
  EXPECT_TRUE(until([&] {
    return base::read_file(two.dataB / "typed").value_or("").find("on-b-42") != std::string::npos;
  }));

  // A few polls later the control plane has still been asked to open B once.
  uint64_t ticks = root.read(app).poll_ticks;
  ASSERT_TRUE(until([&] { return root.read(app).poll_ticks >= ticks + 4; }));
  auto opens = two.cp.http().requests("POST", "/api/machines/" + two.slugB + "/open");
  EXPECT_EQ(opens.size(), 1u);
  for (const auto& r : opens) EXPECT_TRUE(r.header("authorization").starts_with("Bearer "));
  EXPECT_FALSE(tab()->panes[1].windows.empty()) << "the poll read B's windows through the link";
}

}  // namespace
}  // namespace desktop::workspace
