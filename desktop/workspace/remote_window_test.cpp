// The window with a pane on the account's other machine: two real shares
// signed in to one fake account (tests/remote_fixture.h), B reached only
// through the fake relay's TLS side. A tabs.json holding a split of A's
// main and B's main reopens both panes; typing in B's pane runs there; the
// control plane is asked to open B once, and the poll reuses the link.
// From a pane of B: a new session, pane actions, the close question and a
// window's close all reach B's share (its tmux shows them, A's does not),
// and in UI mode B's view drops its status line and B's tmux panes reach
// the pane's terminal view.
#include <gtest/gtest.h>

#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/remote_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;

TEST(RemoteWindow, ASplitOfThisMachineAndAnotherComesBackAndTypesThere) {
  qv::testing::TwoShares two;
  ASSERT_FALSE(two.slugB.empty());
  qv::testing::TwoShares::DesktopOnA env(two);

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
    return WorkspaceProbe::tabs(ws).empty() ? nullptr : &WorkspaceProbe::tabs(ws)[0];
  };
  auto screen = [&](size_t i) {
    const auto& p = tab()->panes[i];
    auto term = p.terminal.read(app).session().term()->lock();
    std::string out;
    for (int l = term->topmost_line(); l <= term->bottommost_line(); ++l)
      out += terminal::testing::line_text(*term, l) + "\n";
    return out;
  };
  auto connected = [&](size_t i) {
    const auto& s = tab()->panes[i].terminal.read(app).session();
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

  // A few polls later the control plane has still been asked to open B once,
  // and once more for each 20th tick passed, when links are opened afresh: on
  // a slow machine the test itself can outlast one.
  uint64_t ticks = WorkspaceProbe::poll(root.read(app)).ticks();
  ASSERT_TRUE(until([&] { return WorkspaceProbe::poll(root.read(app)).ticks() >= ticks + 4; }));
  auto opens = two.cp.http().requests("POST", "/api/machines/" + two.slugB + "/open");
  EXPECT_GE(opens.size(), 1u);
  EXPECT_LE(opens.size(), 1u + WorkspaceProbe::poll(root.read(app)).ticks() / 20);
  for (const auto& r : opens) EXPECT_TRUE(r.header("authorization").starts_with("Bearer "));
  EXPECT_FALSE(tab()->panes[1].windows.empty()) << "the poll read B's windows through the link";
}

struct OtherMachineTest : window_testing::WindowTest {
  qv::testing::TwoShares two;
  std::optional<qv::testing::TwoShares::DesktopOnA> env;

  void start() {
    ASSERT_FALSE(two.slugB.empty());
    env.emplace(two);
    // One tab: B's main.
    SavedTabs saved;
    saved.tabs.push_back(
        SavedTermTab{SavedNode{SavedLeaf{RemoteTarget{two.slugB, "box-b"}, "main", true}}});
    saved.active = 0;
    write_tabs_file(saved);
    start_classic();
    ASSERT_NO_FATAL_FAILURE(open_window());
  }
  void TearDown() override { close_window(); }

  bool connected(uint32_t id) {
    const TermPane* p = pane(id);
    if (!p) return false;
    const auto& s = p->terminal.read(app).session();
    return s && terminal::session_status(s).kind == terminal::SessionStatus::Kind::Connected;
  }
  const TermPane* pane(uint32_t id) {
    for (const auto& t : WorkspaceProbe::tabs(w()))
      for (const auto& p : t.panes)
        if (p.id == id) return &p;
    return nullptr;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  std::vector<std::string> sessions(qv::testing::ShareProcess& s) {
    return lines(s.tmux({"list-sessions", "-F", "#{session_name}"}));
  }
  static bool has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  }
  // The panes of the view's active window on B, as "<id> <command>".
  std::vector<std::string> panes_on_b(const std::string& view) {
    return lines(two.b->tmux(
        {"list-panes", "-t", "=" + view + ":", "-F", "#{pane_id} #{pane_current_command}"}));
  }
  std::vector<std::string> windows_on_b(const std::string& session) {
    return lines(two.b->tmux({"list-windows", "-t", "=" + session + ":", "-F", "#{window_name}"}));
  }
  std::vector<std::string> row_ids(uint32_t id) {
    std::vector<std::string> out;
    if (const TermPane* p = pane(id))
      for (const auto& r : p->terminal.read(app).pane_rows()) out.push_back(r.id);
    return out;
  }
  static std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + "\n";
    return out;
  }
};

TEST_F(OtherMachineTest, SessionsPaneActionsClosesAndUIModeReachItsShare) {
  ASSERT_NO_FATAL_FAILURE(start());
  ui::testing::SavePngOnFailure png(*h, "remote-actions");
  ASSERT_TRUE(until([&] { return tab0() && tab0()->panes.size() == 1; }, 60s)) << two.a->log();
  uint32_t b_main = tab0()->panes[0].id;
  ASSERT_FALSE(is_local(tab0()->panes[0].target));
  ASSERT_TRUE(until([&] { return connected(b_main); }, 60s)) << statuses();
  auto a_sessions = sessions(*two.a);

  // ctrl-shift-n on B's pane: "desk" is made on B, not here, and opens in
  // a tab of its own on B.
  ASSERT_TRUE(h->key("ctrl-shift-n"));
  ASSERT_TRUE(until(
      [&] { return WorkspaceProbe::tabs(w()).size() == 2 && WorkspaceProbe::active(w()) == 1u; },
      60s))
      << WorkspaceProbe::account(w()).note().value_or("") << "\n"
      << two.b->log();
  const TermPane& desk = WorkspaceProbe::tabs(w())[1].panes[0];
  uint32_t d = desk.id;
  EXPECT_EQ(desk.session, "desk");
  EXPECT_EQ(desk.target, SavedTarget(RemoteTarget{two.slugB, "box-b"}));
  EXPECT_TRUE(has(sessions(*two.b), "desk"));
  EXPECT_EQ(sessions(*two.a), a_sessions) << "nothing was made on this machine";
  ASSERT_TRUE(until([&] { return connected(d); }, 60s)) << statuses();
  std::string view = "desk__" + desk.client_name;
  ASSERT_TRUE(until([&] { return has(sessions(*two.b), view); }, 30s)) << joined(sessions(*two.b));

  // UI mode: B is told (POST /api/view): its view of desk drops its status
  // line and takes the mouse.
  ASSERT_TRUE(h->key("ctrl-shift-u"));
  ASSERT_TRUE(WorkspaceProbe::ui_mode(w()));
  auto option = [&](const char* name) {
    return two.b->tmux({"show-options", "-t", "=" + view + ":", name});
  };
  ASSERT_TRUE(until([&] {
    return option("status").find("off") != std::string::npos &&
           option("mouse").find("on") != std::string::npos;
  })) << option("status");

  // Pane actions go through B's share: a new window, then a split of it.
  ASSERT_TRUE(h->key("ctrl-shift-t"));
  ASSERT_TRUE(until([&] { return windows_on_b("desk").size() == 2; }))
      << joined(windows_on_b("desk"));
  ASSERT_TRUE(h->key("ctrl-shift-d"));
  ASSERT_TRUE(until([&] { return panes_on_b(view).size() == 2; })) << joined(panes_on_b(view));
  EXPECT_EQ(lines(two.a->tmux({"list-windows", "-t", "=main:", "-F", "#{window_name}"})).size(), 1u)
      << "this machine's main is left alone";

  // B's tmux panes of the view's window reach the pane's terminal view.
  auto b_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& l : panes_on_b(view)) ids.push_back(l.substr(0, l.find(' ')));
    return ids;
  };
  ASSERT_TRUE(until([&] { return row_ids(d) == b_ids() && row_ids(d).size() == 2; }))
      << joined(row_ids(d)) << "--\n"
      << joined(b_ids());
  const auto& rows = pane(d)->terminal.read(app).pane_rows();
  EXPECT_EQ(rows[0].left, 0);
  EXPECT_GT(rows[1].left, rows[0].left) << "side by side";
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.active; }), 1);

  // The close question is B's: a pane running sleep there is named, Cancel
  // keeps it, Close ends it on B.
  two.b->tmux({"split-window", "-t", "=" + view + ":", "exec sleep 100"});
  ASSERT_TRUE(until([&] { return row_ids(d).size() == 3; })) << joined(row_ids(d));
  ASSERT_TRUE(h->key("ctrl-alt-w"));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; })) << two.b->log();
  EXPECT_EQ(h->prompt()->title, "Close this pane?");
  EXPECT_EQ(h->prompt()->detail, "Still running in this window: sleep");
  ASSERT_TRUE(h->answer("Cancel"));
  EXPECT_EQ(panes_on_b(view).size(), 3u);
  ASSERT_TRUE(h->key("ctrl-alt-w"));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  ASSERT_TRUE(h->answer("Close"));
  ASSERT_TRUE(until([&] { return panes_on_b(view).size() == 2; })) << joined(panes_on_b(view));
  EXPECT_EQ(joined(panes_on_b(view)).find("sleep"), std::string::npos);
  ASSERT_TRUE(until([&] { return row_ids(d).size() == 2; })) << joined(row_ids(d));

  // The pane bar's close of desk's first window asks B, then deletes it there.
  two.b->tmux({"rename-window", "-t", "=desk:0", "first-on-b"});
  const records::WindowInfo* first = nullptr;
  ASSERT_TRUE(until([&] {
    first = nullptr;
    if (const TermPane* p = pane(d))
      for (const auto& win : p->windows)
        if (win.name == "first-on-b") first = &win;
    return first != nullptr;
  })) << joined(windows_on_b("desk"));
  ASSERT_TRUE(
      h->click("pane-window-close-" + std::to_string(d) + "-" + std::to_string(first->index)));
  ASSERT_TRUE(until([&] { return h->prompt() != nullptr; }));
  EXPECT_EQ(h->prompt()->title, "Close window \u201cfirst-on-b\u201d?");
  EXPECT_EQ(h->prompt()->detail, "Its panes close with it.");
  ASSERT_TRUE(h->answer("Close"));
  ASSERT_TRUE(until([&] { return !has(windows_on_b("desk"), "first-on-b"); }))
      << joined(windows_on_b("desk"));
  EXPECT_EQ(windows_on_b("desk").size(), 1u);

  // Another new session from desk's pane: "desk2", which the account's
  // list may not show yet, as desk is open here. Its view on B connects
  // after the toggle and is told the window's mode as it does.
  ASSERT_TRUE(h->key("ctrl-shift-n"));
  ASSERT_TRUE(until(
      [&] { return WorkspaceProbe::tabs(w()).size() == 3 && WorkspaceProbe::active(w()) == 2u; },
      60s))
      << WorkspaceProbe::account(w()).note().value_or("");
  const TermPane& desk2 = WorkspaceProbe::tabs(w())[2].panes[0];
  EXPECT_EQ(desk2.session, "desk2");
  uint32_t d2 = desk2.id;
  std::string view2 = "desk2__" + desk2.client_name;
  ASSERT_TRUE(until([&] { return connected(d2); }, 60s)) << statuses();
  auto option2 = [&](const char* name) {
    return two.b->tmux({"show-options", "-t", "=" + view2 + ":", name});
  };
  ASSERT_TRUE(until([&] { return option2("status").find("off") != std::string::npos; }))
      << joined(sessions(*two.b));
  ASSERT_TRUE(h->key("ctrl-shift-tab"));
  ASSERT_TRUE(until([&] { return WorkspaceProbe::active(w()) == 1u; }));

  // Out of UI mode B's view gets its own look back and the rows go.
  ASSERT_TRUE(h->key("ctrl-shift-u"));
  ASSERT_TRUE(until([&] { return option("status").find("off") == std::string::npos; }))
      << option("status");
  ASSERT_TRUE(until([&] { return row_ids(d).empty(); }));
  EXPECT_TRUE(has(sessions(*two.b), "main")) << "B's main is still there";
}

}  // namespace
}  // namespace desktop::workspace
