// Tab drag-out: the window a dropped tab goes to, the bounds of a torn-off
// tab's window, and real windows handing a Settings tab on (a local shell's
// tab has no saved form and stays).
#include "desktop/workspace/drag_out.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "base/testing/testing.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;

// Runs the choice on plain data, without real windows.
TEST(TabDragOut, TheWindowUnderTheDrop) {
  // In list order, which stands for the order of opening. Window 2 covers x 700 to 1100 and y 100
  // to 400, window 3 covers x 600 to 1000 and y 50 to 350, so they overlap from (700, 100) to
  // (1000, 350).
  std::vector<WindowSpot> open = {
      {1, {{0, 0}, {800, 600}}, "A"},          {2, {{700, 100}, {400, 300}}, "A"},
      {3, {{600, 50}, {400, 300}}, "A"},       {4, {{0, 0}, {800, 600}}, "B"},
      {5, {{0, 0}, {300, 300}}, std::nullopt},
  };
  struct Case {
    const char* name;
    uint64_t self;
    std::optional<std::string> display;
    ui::Point drop;
    std::optional<uint64_t> want;
  };
  // The point (750, 200) lies in windows 1, 2 and 3: with 1 as the source the answer is 2, with 2
  // as the source it is 1. At (650, 60) window 2 has not begun yet, which leaves 3. The point
  // (1100, 400) is the far corner of window 2, so both inclusive edges are tried at once.
  const Case cases[] = {
      {"over no other window", 1, "A", {100, 100}, std::nullopt},
      {"the older of two overlapping windows", 1, "A", {750, 200}, 2},
      {"only the younger one there", 1, "A", {650, 60}, 3},
      {"the right edge counts", 1, "A", {1100, 400}, 2},
      {"the window itself is skipped", 2, "A", {750, 200}, 1},
      {"another display's window is not a target", 1, "B", {100, 100}, 4},
      {"... and is not reached from display A", 4, "A", {100, 100}, 1},
      {"no display: only windows without one", 1, std::nullopt, {100, 100}, 5},
      {"outside every window", 1, "A", {5000, 5000}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drop_window(open, c.self, c.display, c.drop), c.want) << c.name;
}

TEST(TabDragOut, TheTornOffWindowStaysOnItsDisplay) {
  // The display starts at x 1920, not 0, so a clamp that forgot the display's origin would fail
  // here.
  ui::Bounds display{{1920, 0}, {1600, 900}};
  struct Case {
    const char* name;
    ui::Point drop;
    ui::Size window;
    ui::Bounds want;
  };
  // Beside the drop: 2500 - 140 = 2360 and 300 - 14 = 286. Near the corner 1790 and -9 are raised
  // to 1920 and 0. Near the far corner 3360 and 876 are lowered to 1920 + 1600 - 800 = 2720 and
  // 900 - 500 = 400. The oversized window is cut to 1600 by 900 and has no room to move.
  const Case cases[] = {
      {"beside the drop point", {2500, 300}, {800, 500}, {{2360, 286}, {800, 500}}},
      {"near the display's corner", {1930, 5}, {800, 500}, {{1920, 0}, {800, 500}}},
      {"near its far corner", {3500, 890}, {800, 500}, {{2720, 400}, {800, 500}}},
      {"a window larger than the display", {2000, 100}, {2000, 1200}, {{1920, 0}, {1600, 900}}},
  };
  for (const auto& c : cases) {
    ui::Bounds got = torn_off_bounds(c.drop, c.window, display);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Real windows on one app. The member order matters: the folders and the environment variable are
// set up before the app and outlive it, and the harnesses, declared last, go first.
struct DragOutWindows : ::testing::Test {
  base::testing::TempDir root, shell_home;
  base::testing::ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ui::App app;
  std::vector<std::unique_ptr<ui::testing::Harness>> harness;

  // Runs after the members are built, so the settings are loaded with the temporary home already
  // in place.
  DragOutWindows() {
    ui::kit::init(app);
    app.update([](ui::App& a) { settings::install_settings(a, core::load_settings()); });
  }

  // Keeps the windows quiet and repeatable: an hour between polls is longer than a test runs, and
  // the shell gets a fixed prompt and an empty home folder.
  WorkspaceOptions options() {
    WorkspaceOptions opts;
    opts.find_share = false;
    opts.poll_period = std::chrono::hours(1);
    opts.shell.program = "/bin/sh";
    opts.shell.env = {{"HOME", shell_home.path()}, {"PS1", "$ "}, {"ENV", ""}};
    return opts;
  }
  // A window with `shells` local shells, then a Settings tab when asked.
  ui::Window* open(ui::Bounds bounds, size_t shells, bool settings = false) {
    // The first window a test opens becomes the main one and later ones are secondary, which the
    // tests rely on.
    ui::WindowOptions o;
    o.bounds = bounds;
    auto w = ui::Window::open(app, o);
    EXPECT_TRUE(w.has_value());
    if (!w) return nullptr;
    auto root = Workspace::open(**w, options());
    (*w)->set_root(root);
    harness.push_back(std::make_unique<ui::testing::Harness>(**w));
    for (size_t i = 0; i < shells; ++i)
      EXPECT_TRUE(harness.back()->dispatch(theme::workspace::NewShell{}));
    // Waits for the exact count of shells before adding Settings, so the Settings tab's index
    // equals `shells`.
    EXPECT_TRUE(harness.back()->run_until(
        [&] { return WorkspaceProbe::tabs(root.read(app)).size() == shells; }));
    if (settings)
      root.update(app, [](Workspace& x, Workspace::Cx& cx) {
        WorkspaceProbe::in_view_tabs(x, cx,
                                     [](ViewTabs& v, ViewTabsHost& h) { v.open_settings(h); });
      });
    harness.back()->draw();
    return *w;
  }
  // Windows opened by a drag have no harness yet, so one is made at the first request. The vector
  // holds pointers, so a reference returned earlier stays valid when it grows.
  ui::testing::Harness& h(ui::Window* w) {
    for (auto& x : harness)
      if (x->window() == w) return *x;
    harness.push_back(std::make_unique<ui::testing::Harness>(*w));
    return *harness.back();
  }
  // Looks the workspace up on each call, as windows come and go during a test. The empty static
  // one lets a failed lookup be reported without leaving the caller a dangling reference.
  const Workspace& ws(ui::Window* w) {
    for (const auto& [handle, e] : open_workspaces(app))
      if (handle == w->handle()) return e.read(app);
    ADD_FAILURE() << "no workspace for the window";
    static Workspace none;
    return none;
  }
  // Compares window pointers, so the result is what was opened beyond the known ones.
  std::vector<ui::Window*> others(std::vector<ui::Window*> known) {
    std::vector<ui::Window*> out;
    for (ui::Window* w : app.windows())
      if (std::find(known.begin(), known.end(), w) == known.end()) out.push_back(w);
    return out;
  }
  // Does nothing when the window has no open workspace.
  void ws_update(ui::Window* w, const std::function<void(Workspace&, Workspace::Cx&)>& f) {
    for (const auto& [handle, e] : open_workspaces(app))
      if (handle == w->handle()) e.update(app, [&](Workspace& x, Workspace::Cx& cx) { f(x, cx); });
  }
  // Drags tab `tab` of the window to a point of that window's coordinates.
  void drag_tab(ui::Window* w, size_t tab, ui::Point to) {
    // Drawn first, so that the tab's bounds match the strip as it is now. The end point may lie
    // outside the window. A failed assertion here leaves this helper but not the test that called
    // it.
    auto& hw = h(w);
    hw.draw();
    auto b = hw.bounds_of("tab-" + std::to_string(tab));
    ASSERT_TRUE(b);
    hw.drag(b->center(), to);
    // The hand-over runs after the release's event.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    hw.draw();
  }
};

// Follows one Settings tab through three windows: torn off the main window, then torn off its own,
// and last closed with the third. The main window is then left with a single tab to try the last
// rule.
TEST_F(DragOutWindows, ATornOffTabOpensAWindowOfItsOwn) {
  ui::Window* first = open({{0, 0}, {900, 600}}, 1, true);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(WorkspaceProbe::tabs(ws(first)).size(), 2u);
  // A local shell's tab is not made again elsewhere: it stays.
  drag_tab(first, 0, {450, 400});
  EXPECT_EQ(others({first}).size(), 0u);
  EXPECT_EQ(WorkspaceProbe::tabs(ws(first)).size(), 2u);

  drag_tab(first, 1, {450, 400});
  auto more = others({first});
  ASSERT_EQ(more.size(), 1u) << "a window of its own";
  ui::Window* torn = more[0];
  // The tab is put in by deferred work after the window opens, so its arrival is waited for.
  ASSERT_TRUE(h(torn).run_until([&] { return WorkspaceProbe::tabs(ws(torn)).size() == 1; }));
  EXPECT_TRUE(std::holds_alternative<kinds::Settings>(*WorkspaceProbe::tabs(ws(torn))[0].key));
  EXPECT_EQ(WorkspaceProbe::active(ws(torn)), 0u);
  EXPECT_TRUE(WorkspaceProbe::secondary(ws(torn)));
  ASSERT_EQ(WorkspaceProbe::tabs(ws(first)).size(), 1u);
  EXPECT_TRUE(WorkspaceProbe::tabs(ws(first))[0].panes[0].local_shell);
  EXPECT_TRUE(WorkspaceProbe::closed_tabs(ws(first)).empty()) << "moved, not closed";
  // Rebuilds the screen position and the display, with the same fallback, as the drag itself does.
  // The formula has its own test; this checks that its result reaches the real window.
  ui::Point drop{first->bounds().origin.x + 450, first->bounds().origin.y + 400};
  ui::Bounds screen{{0, 0}, first->bounds().size};
  for (const auto& d : ui::displays())
    if (first->display_id() == d.id) screen = d.bounds;
  // The platform may nudge a window by a pixel or two.
  ui::Bounds want = torn_off_bounds(drop, first->bounds().size, screen);
  EXPECT_EQ(torn->bounds().size, want.size);
  EXPECT_NEAR(torn->bounds().origin.x, want.origin.x, 4);
  EXPECT_NEAR(torn->bounds().origin.y, want.origin.y, 4);

  // A window whose tabs are not kept goes with its last tab (dropped
  // below the first window, over none).
  uint64_t torn_handle = torn->handle();
  // Guards the next drag: the point 500 px down must miss the first window, or the tab would move
  // into it. With room on the display the torn window sits 386 px below the first one's top, so
  // the drop is at 886, past its bottom at 600.
  ASSERT_GT(torn->bounds().origin.y + 500, first->bounds().bottom());
  drag_tab(torn, 0, {100, 500});
  // Both halves are needed: the emptied window closes and a new one opens, so the count of others
  // is one before and after.
  ASSERT_TRUE(h(first).run_until([&] {
    return app.window(torn_handle) == nullptr && others({first}).size() == 1;
  })) << app.windows().size();
  ui::Window* third = others({first})[0];
  ASSERT_TRUE(h(third).run_until([&] { return WorkspaceProbe::tabs(ws(third)).size() == 1; }));

  // The main window's last tab stays where it is.
  uint64_t third_handle = third->handle();
  ws_update(third, [](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::files(x).close_window(WorkspaceProbe::files_window(x), cx);
  });
  ASSERT_TRUE(h(first).run_until([&] { return app.window(third_handle) == nullptr; }));
  // Settings is opened and the shell closed so that the remaining tab does have a saved form. The
  // refusal below then comes from the last-tab rule and not from the shell's.
  ASSERT_TRUE(h(first).dispatch(theme::workspace::OpenSettings{}));
  ASSERT_TRUE(h(first).click("close-tab-0"));
  ASSERT_EQ(WorkspaceProbe::tabs(ws(first)).size(), 1u);
  drag_tab(first, 0, {450, 400});
  EXPECT_EQ(others({first}).size(), 0u);
  EXPECT_EQ(WorkspaceProbe::tabs(ws(first)).size(), 1u);
}

// The drop on another window takes the other branch: no window opens, and the tab is added to the
// target's strip.
TEST_F(DragOutWindows, ATabDroppedOnAnotherWindowMovesThere) {
  ui::Window* first = open({{0, 0}, {600, 500}}, 1, true);
  ui::Window* second = open({{700, 0}, {500, 400}}, 1);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(WorkspaceProbe::secondary(ws(second)));
  // Released over the other window, outside this one.
  ui::Point over{second->bounds().origin.x - first->bounds().origin.x + 100,
                 second->bounds().origin.y - first->bounds().origin.y + 200};
  drag_tab(first, 1, over);
  ASSERT_TRUE(h(second).run_until([&] { return WorkspaceProbe::tabs(ws(second)).size() == 2; }));
  EXPECT_EQ(WorkspaceProbe::active(ws(second)), 1u) << "the moved tab is the active one";
  EXPECT_TRUE(std::holds_alternative<kinds::Settings>(*WorkspaceProbe::tabs(ws(second))[1].key));
  EXPECT_EQ(WorkspaceProbe::tabs(ws(first)).size(), 1u);
  EXPECT_TRUE(WorkspaceProbe::closed_tabs(ws(first)).empty());
  EXPECT_EQ(app.windows().size(), 2u) << "no new window";
  // A drop inside the strip is a move within it, not a drag-out.
  auto& hs = h(second);
  hs.draw();
  auto b0 = hs.bounds_of("tab-0");
  ASSERT_TRUE(b0);
  // Dropped on the first tab's centre, Settings goes from index 1 to 0 and both the tab and window
  // counts stay.
  drag_tab(second, 1, b0->center());
  EXPECT_EQ(WorkspaceProbe::tabs(ws(second)).size(), 2u);
  EXPECT_TRUE(std::holds_alternative<kinds::Settings>(*WorkspaceProbe::tabs(ws(second))[0].key));
  EXPECT_EQ(app.windows().size(), 2u);
}

}  // namespace
}  // namespace desktop::workspace

namespace desktop::workspace {
namespace {

// Merging depends on which window is the main one, not on which one asked.
TEST_F(DragOutWindows, MergeAllWindowsMovesTheOthersTabsIntoTheMainWindow) {
  ui::Window* first = open({{0, 0}, {900, 600}}, 1);
  ASSERT_NE(first, nullptr);
  ui::Window* second = open({{200, 100}, {900, 600}}, 1, true);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(WorkspaceProbe::tabs(ws(second)).size(), 2u);
  EXPECT_TRUE(WorkspaceProbe::secondary(ws(second)));
  // Asked from the second window: the first is the main one and keeps.
  ASSERT_TRUE(h(second).dispatch(theme::workspace::MergeWindows{}));
  // Events are pumped directly here, without the second window's harness, because that window is
  // about to close.
  for (int i = 0; i < 5 && app.windows().size() > 1; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(h(first).run_until([&] { return app.windows().size() == 1; }));
  EXPECT_EQ(app.windows()[0], first);
  // Its shell, then the Settings tab moved in (the other's shell has no
  // saved form and went with its window), the moved one active.
  ASSERT_EQ(WorkspaceProbe::tabs(ws(first)).size(), 2u);
  EXPECT_TRUE(WorkspaceProbe::tabs(ws(first))[0].panes[0].local_shell);
  EXPECT_TRUE(std::holds_alternative<kinds::Settings>(*WorkspaceProbe::tabs(ws(first))[1].key));
  EXPECT_EQ(WorkspaceProbe::active(ws(first)), 1u);
  // One window: nothing to merge.
  ASSERT_TRUE(h(first).dispatch(theme::workspace::MergeWindows{}));
  // Gives any deferred work a chance to run, so that an unwanted change would show in the count.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(WorkspaceProbe::tabs(ws(first)).size(), 2u);
}

}  // namespace
}  // namespace desktop::workspace
