// The pane bars of a real window against a real share at 640, 1280 and
// 1920 px with one, two and three views: every bar keeps its current
// window, "N more" and its controls (as words, icons or a menu) inside it,
// and in the narrow window the sidebar gives way to the terminal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/theme/actions.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
namespace ws = theme::workspace;
using namespace std::chrono_literals;

bool within(const ui::Bounds& inner, const ui::Bounds& outer) {
  return inner.size.width > 0 && inner.origin.x >= outer.origin.x - 0.5f &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + 0.5f;
}

struct PaneBarWindow : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::optional<base::testing::ScopedEnv> home;
  void TearDown() override { close_window(); }

  // What is wrong with the pane's bar, or "" when it holds what it must.
  std::string bar_fault(const TermPane& pane, size_t views) {
    auto at = [&](const std::string& what) {
      return h->bounds_of(fmt::format("pane-{}-{}", what, pane.id));
    };
    auto bar = at("bar");
    if (!bar) return "no bar";
    auto strip = at("windows");
    if (!strip) return "no window strip";
    std::optional<int64_t> current;
    for (const auto& w : pane.windows)
      if (w.active) current = w.index;
    if (!current) return "no current window yet";
    auto tab = h->bounds_of(fmt::format("pane-window-{}-{}", pane.id, *current));
    if (!tab || !within(*tab, *strip) || !within(*tab, *bar))
      return tab ? fmt::format("the current window is cut: {} {} in {} {} of {} {}", tab->origin.x,
                               tab->size.width, strip->origin.x, strip->size.width, bar->origin.x,
                               bar->size.width)
                 : std::string("the current window is not drawn");
    // Seven windows with long names never all fit beside the controls.
    auto more = at("more");
    if (!more || !within(*more, *strip) || !within(*more, *bar))
      return "\"N more\" is cut or missing";
    auto menu = at("menu");
    if (menu) return within(*menu, *bar) ? "" : "the menu button is cut";
    for (const char* what : {"split-right", "split-down", "zoom", "compose", "view-right"}) {
      auto b = at(what);
      if (!b || !within(*b, *bar)) return fmt::format("{} is cut", what);
    }
    if (views > 1) {
      auto close = at("close-view");
      if (!close || !within(*close, *bar)) return "close-view is cut";
    }
    auto plus = at("new-window");
    if (!plus || !within(*plus, *bar)) return "+ is cut";
    return "";
  }
};

TEST_F(PaneBarWindow, EveryBarKeepsItsWindowsAndControlsAtEverySize) {
  share = start_share();
  ASSERT_GT(share->port, 0);
  home.emplace("QUORVEL_HOME", share->home.path());
  for (int k = 1; k <= 6; ++k)
    share->tmux({"new-window", "-d", "-t", "=main:", "-n",
                 fmt::format("build-and-test-the-whole-tree-{}", k)});
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "pane-bar-sizes");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  update([](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::set_ui_mode(x, true);
    cx.notify();
  });
  for (float width : {640.f, 1280.f, 1920.f}) {
    window->resize({width, 800});
    // A narrow window gives the terminal the room the sidebar would take.
    h->draw();
    EXPECT_EQ(h->find("sidebar") != nullptr, width > 640) << width;
    for (size_t views = 1; views <= 3; ++views) {
      SCOPED_TRACE(fmt::format("{} px, {} views", width, views));
      for (size_t n = tab0()->panes.size(); n < views; ++n) {
        ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
      }
      ASSERT_EQ(tab0()->panes.size(), views);
      std::string fault;
      bool ok = until(
          [&] {
            fault.clear();
            for (const auto& p : tab0()->panes) {
              if (p.windows.size() < 7) {
                fault = "windows not read yet";
                return false;
              }
              if (auto f = bar_fault(p, views); !f.empty()) {
                fault = fmt::format("pane {}: {}", p.id, f);
                return false;
              }
            }
            return true;
          },
          20s);
      EXPECT_TRUE(ok) << fault;
      h->save_png(fmt::format("pane-bars-{}-{}", int(width), views));
    }
    // Back to one view for the next width.
    while (tab0()->panes.size() > 1)
      update([](Workspace& x, Workspace::Cx& cx) {
        WorkspaceProbe::tab_part(x).close_active_tab_pane(
            WorkspaceProbe::tabs_window(x), WorkspaceProbe::tabs(x)[0].panes.back().id, cx);
      });
  }
}

// In the menu fit, the menu holds the bar's actions: one closes the view.
TEST_F(PaneBarWindow, ANarrowBarsMenuHoldsItsActions) {
  share = start_share();
  ASSERT_GT(share->port, 0);
  home.emplace("QUORVEL_HOME", share->home.path());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "pane-bar-menu");
  ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
  update([](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::set_ui_mode(x, true);
    cx.notify();
  });
  window->resize({640, 600});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
  }
  ASSERT_EQ(tab0()->panes.size(), 3u);
  uint32_t last = tab0()->panes.back().id;
  std::string menu = fmt::format("pane-menu-{}", last);
  // A change of the bar's controls (the graph's answer arriving, say) has
  // the full fit drawn once more to be measured, so the menu can show and
  // then give way for a frame: wait for the frame whose fit holds.
  std::string compose = fmt::format("pane-compose-{}", last);
  ASSERT_TRUE(until([&] { return h->find(menu) != nullptr && h->find(compose) == nullptr; }));
  ASSERT_TRUE(h->click(menu));
  ASSERT_TRUE(until([&] { return h->find("pane-menu-list") != nullptr; }));
  auto list = h->bounds_of("pane-menu-list");
  ASSERT_TRUE(list);
  EXPECT_LE(list->origin.x + list->size.width, 640 - 8 + 0.5f);
  for (const char* row :
       {"split-right", "split-down", "zoom", "new-window", "compose", "view-right", "close-view"})
    EXPECT_TRUE(h->find(fmt::format("pane-menu-{}-{}", row, last))) << row;
  ASSERT_TRUE(h->click(fmt::format("pane-menu-close-view-{}", last)));
  ASSERT_TRUE(until([&] { return tab0()->panes.size() == 2; }));
  EXPECT_FALSE(h->find("pane-menu-list"));
}

}  // namespace
}  // namespace desktop::workspace
