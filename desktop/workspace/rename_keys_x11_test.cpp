// Keys typed with xdotool into the machine rename card, on an X server of
// the test's own, while the window's poll runs every 300 ms against two
// real shares on one fake account (tests/remote_fixture.h): every key
// reaches the card, none the shell of the pane behind it, and Enter saves
// the name typed; also while a tab closes behind the card (its shell
// ended) and another tab comes forward.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/icons.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/testing/x11_display.h"
#include "desktop/ui/text_input.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/remote_fixture.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;

TEST(RenameKeys, KeysTypedIntoTheMachineRenameCardStayInItWhileThePollRuns) {
  const base::testing::Xvfb* x = ui::testing::x_server();
  ASSERT_NE(x, nullptr) << "Xvfb did not start (scripts/setup installs it)";
  qv::testing::TwoShares two;
  ASSERT_FALSE(two.slugB.empty());
  qv::testing::TwoShares::DesktopOnA env(two);

  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  theme::install_icon_assets(app);
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {1280, 800}};
  auto opened = ui::Window::open(app, o);
  ASSERT_TRUE(opened.has_value());
  ui::Window* window = *opened;
  base::testing::TempDir shell_home;
  WorkspaceOptions opts;
  opts.poll_period = 300ms;
  opts.shell.program = "/bin/sh";
  opts.shell.env = {{"HOME", shell_home.path()}, {"PS1", "$ "}, {"ENV", ""}};
  auto root = Workspace::open(*window, opts);
  window->set_root(root);
  ui::testing::Harness h(*window);
  ui::testing::SavePngOnFailure png(h, "rename-keys-x11");
  auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return h.run_until(
        [&] {
          h.draw();
          return done();
        },
        limit);
  };
  auto w = [&]() -> const Workspace& { return root.read(app); };
  const std::string b = two.slugB;

  // The window on the server, B listed, this machine's session in a pane.
  auto xid = x->window_of(::getpid(), 30);
  ASSERT_TRUE(xid) << "the window was not shown";
  ASSERT_TRUE(until([&] { return h.find("row-" + b + "-main") != nullptr; })) << two.a->log();
  ASSERT_TRUE(until([&] {
    return !WorkspaceProbe::tabs(w()).empty() && !WorkspaceProbe::tabs(w())[0].panes.empty();
  }));
  auto shell_screen = [&] {
    const auto& pane = WorkspaceProbe::tabs(w())[0].panes[0];
    auto term = pane.terminal.read(app).session().term()->lock();
    std::string out;
    for (int l = term->topmost_line(); l <= term->bottommost_line(); ++l)
      out += terminal::testing::line_text(*term, l) + "\n";
    return out;
  };

  // A press at an element's centre, through the server; the loop runs
  // while xdotool does.
  auto xdotool = [&](std::vector<std::string> args) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread t([&] {
      ok = x->xdotool(std::move(args));
      done = true;
    });
    h.run_until([&] { return done.load(); }, 30s);
    t.join();
    return ok;
  };
  auto press = [&](const std::string& id) {
    h.draw();
    auto at = h.bounds_of(id);
    if (!at) return false;
    auto c = at->center();
    return xdotool({"mousemove", "--window", *xid, std::to_string(int(c.x)),
                    std::to_string(int(c.y)), "click", "1"});
  };

  // This machine folded, B's pen is in sight.
  ASSERT_TRUE(press("machine-local"));
  ASSERT_TRUE(until([&] { return h.find("body-local") == nullptr; }));

  auto patches = [&] { return two.cp.http().requests("PATCH", "/api/machines/" + b); };
  struct Round {
    std::string name;
    bool shell_ends;  // a shell of a tab of its own ends while the keys go
  };
  const Round rounds[] = {{"lab box one", false}, {"the second name typed slowly", true}};
  for (size_t round = 0; round < std::size(rounds); ++round) {
    const Round& r = rounds[round];
    SCOPED_TRACE(r.name);
    if (r.shell_ends) {
      size_t before = WorkspaceProbe::tabs(w()).size();
      ASSERT_TRUE(h.dispatch(theme::workspace::NewShell{}));
      ASSERT_TRUE(until([&] {
        return WorkspaceProbe::tabs(w()).size() == before + 1 &&
               WorkspaceProbe::active(w()) == before &&
               WorkspaceProbe::tabs(w())[before]
                   .panes[0]
                   .terminal.read(app)
                   .focus_handle()
                   .is_focused(*window);
      }));
      // The shell ends a second after the typing has begun.
      ASSERT_TRUE(xdotool({"type", "--delay", "20", "sleep 2; exit"}));
      ASSERT_TRUE(xdotool({"key", "Return"}));
    }
    ASSERT_TRUE(press("rename-machine-" + b));
    ASSERT_TRUE(until([&] { return (WorkspaceProbe::cards(w()).machine_rename() != nullptr); }));
    // Slowly, so that the poll's answers come in between the keys.
    ASSERT_TRUE(xdotool({"key", "--delay", "100", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "150", r.name}));
    h.run_for(300ms);
    h.draw();
    if (r.shell_ends) {
      ASSERT_EQ(WorkspaceProbe::tabs(w()).size(), 1u) << "the shell's tab closed";
    }
    ASSERT_TRUE((WorkspaceProbe::cards(w()).machine_rename() != nullptr));
    EXPECT_EQ(WorkspaceProbe::cards(w()).machine_rename()->input.read(app).text(), r.name);
    EXPECT_EQ(shell_screen().find(r.name.substr(r.name.size() - 4)), std::string::npos)
        << shell_screen();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(until([&] { return patches().size() == round + 1; }, 20s));
    EXPECT_EQ(patches()[round].json(), nlohmann::json({{"name", r.name}}));
    ASSERT_TRUE(until([&] { return !WorkspaceProbe::cards(w()).machine_rename(); }));
    // The card gone, the keyboard is the pane's again.
    EXPECT_TRUE(until([&] {
      return WorkspaceProbe::tabs(w())[0].panes[0].terminal.read(app).focus_handle().is_focused(
          *window);
    }));
  }
}

}  // namespace
}  // namespace desktop::workspace
