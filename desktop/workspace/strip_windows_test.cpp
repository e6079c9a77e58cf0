// The tab strip's left group in real windows: the sidebar toggle's icon
// follows the setting, the Shortcuts button opens one Shortcuts tab, and a
// Settings or Shortcuts tab another window shows comes forward there
// instead of a second one opening here.
#include <gtest/gtest.h>

#include <deque>

#include "base/testing/testing.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

namespace ws = theme::workspace;

struct StripWindows : ::testing::Test {
  base::testing::TempDir root;
  base::testing::ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ui::App app;
  struct Open {
    ui::Entity<Workspace> root;
    std::unique_ptr<ui::testing::Harness> h;
  };
  std::deque<Open> windows;  // stays where it is as more open

  StripWindows() {
    ui::kit::init(app);
    app.update([](ui::App& a) { settings::install_settings(a, core::load_settings()); });
  }

  Open& open(ui::Point at) {
    ui::WindowOptions o;
    o.bounds = {at, {900, 600}};
    auto w = ui::Window::open(app, o);
    EXPECT_TRUE(w.has_value());
    WorkspaceOptions opts;
    opts.find_share = false;
    opts.poll_period = std::chrono::hours(1);
    // Nothing listens there: a What's new tab's notes are not found.
    opts.update_source.site = "http://127.0.0.1:1";
    auto r = Workspace::open(**w, opts);
    (*w)->set_root(r);
    windows.push_back({r, std::make_unique<ui::testing::Harness>(**w)});
    windows.back().h->draw();
    return windows.back();
  }
  size_t count_of(const Workspace& w, auto is_kind) {
    return std::count_if(WorkspaceProbe::tabs(w).begin(), WorkspaceProbe::tabs(w).end(),
                         [&](const Tab& t) { return is_kind(t.key); });
  }
};

std::string texts_of(const ui::Element* e) {
  if (const auto* t = dynamic_cast<const ui::TextElement*>(e)) return t->text();
  std::string out;
  for (const auto& c : e->children) out += texts_of(c.get());
  return out;
}

bool is_shortcuts(const TabKind& k) {
  return std::holds_alternative<kinds::Shortcuts>(k);
}
bool is_settings(const TabKind& k) {
  return std::holds_alternative<kinds::Settings>(k);
}

// Every tab stays reachable at every width the window allows, the sidebar
// open: the tabs shown lie whole inside the strip's tab area, the active one
// among them, and when some are not shown the "N more" button does too,
// clear of the mode button, counting them, and its list holds every tab.
TEST_F(StripWindows, EveryTabStaysReachableAtEveryWidth) {
  Open& one = open({0, 0});
  auto& h = *one.h;
  ui::testing::SavePngOnFailure png(h, "strip-narrow");
  const size_t kTabs = 4;
  one.root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    for (size_t i = 0; i < kTabs; ++i)
      WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws), LocalTarget{},
                                                "session-number-" + std::to_string(i), cx);
  });
  // The second tab, picked from the list of tabs the strip has no room for.
  h.draw();
  ASSERT_TRUE(h.click("tab-list-button"));
  h.draw();
  ASSERT_TRUE(h.click("tab-list-item-1"));
  ASSERT_EQ(WorkspaceProbe::active(one.root.read(app)), 1u);
  ui::Window& w = *h.window();
  for (float width : {1280.f, 1000.f, 940.f, 900.f, 820.f, 760.f, 700.f, 640.f}) {
    SCOPED_TRACE(width);
    w.resize({width, 600});
    // The strip measures its tabs in one frame and fits them in the next.
    for (int i = 0; i < 4; ++i) {
      w.invalidate();
      h.draw();
    }
    auto area = h.bounds_of("tabs");
    ASSERT_TRUE(area);
    size_t shown = 0;
    for (size_t i = 0; i < kTabs; ++i) {
      auto tab = h.bounds_of("tab-" + std::to_string(i));
      if (!tab) continue;
      ++shown;
      EXPECT_GE(tab->origin.x, area->origin.x - 0.5f) << "tab " << i;
      EXPECT_LE(tab->origin.x + tab->size.width, area->origin.x + area->size.width + 0.5f)
          << "tab " << i << " is cut";
    }
    EXPECT_TRUE(h.bounds_of("tab-1")) << "the active tab shows, its title cut if need be";
    if (shown == kTabs) {
      EXPECT_FALSE(h.find("tab-list-button"));
      continue;
    }
    auto more = h.bounds_of("tab-list-button");
    ASSERT_TRUE(more) << shown << " shown, no way to the rest";
    EXPECT_GE(more->origin.x, area->origin.x - 0.5f);
    EXPECT_LE(more->origin.x + more->size.width, area->origin.x + area->size.width + 0.5f)
        << "the button runs past the tab area";
    if (auto mode = h.bounds_of("mode")) {
      EXPECT_LE(more->origin.x + more->size.width, mode->origin.x) << "under the mode button";
    }
    EXPECT_EQ(h.text_of("tab-list-button"), std::to_string(kTabs - shown) + " more\u2304");
    ASSERT_TRUE(h.click("tab-list-button"));
    h.draw();
    for (size_t i = 0; i < kTabs; ++i) EXPECT_TRUE(h.find("tab-list-item-" + std::to_string(i)));
    ASSERT_TRUE(h.click("tab-list-button"));
    h.draw();
  }
}

TEST_F(StripWindows, TheSidebarToggleShowsTheSettingAndFlipsIt) {
  Open& one = open({0, 0});
  auto& h = *one.h;
  ui::testing::SavePngOnFailure png(h, "strip-left-group");
  theme::Palette p = theme::app_palette(app);
  ui::Hsla filled = p.muted_text.alpha(p.muted_text.a / 2);
  bool was = settings::settings(app).sidebar_open;
  for (bool want : {!was, was}) {
    ui::Element* panel = h.find("toggle-sidebar-panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->style.background, settings::settings(app).sidebar_open
                                           ? std::optional<ui::Hsla>(filled)
                                           : std::nullopt);
    ASSERT_TRUE(h.click("toggle-sidebar"));
    h.draw();
    EXPECT_EQ(settings::settings(app).sidebar_open, want);
    EXPECT_EQ(h.find("sidebar-frame") != nullptr, want);
  }
  ui::Element* panel = h.find("toggle-sidebar-panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->style.background.has_value(), was);
}

TEST_F(StripWindows, TheOfflineMarkShowsWhileTheAccountIsOutOfReach) {
  // Nothing listens there: the window's first probe finds it out of reach.
  base::testing::ScopedEnv control("QUORVEL_CONTROL", "http://127.0.0.1:1/api");
  Open& one = open({0, 0});
  auto& h = *one.h;
  ui::testing::SavePngOnFailure png(h, "strip-offline");
  EXPECT_FALSE(h.find("offline"));
  // Signed out, the account's machines are only a probe of the control
  // plane; everything here works without it, so nothing says "Offline".
  one.root.update(app, [](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::account(x).refresh_machines(cx);
  });
  ASSERT_TRUE(h.run_until(
      [&] { return WorkspaceProbe::account(one.root.read(app)).control_plane_offline(); }));
  h.draw();
  EXPECT_FALSE(h.find("offline"));
  // Signed in, the account is out of reach: the mark says so.
  one.root.update(app, [](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::account(x).set_label("ada@example.com");
    cx.notify();
  });
  h.draw();
  ASSERT_TRUE(h.find("offline"));
  EXPECT_EQ(h.text_of("offline"), "Offline");
  ui::Element* mark = h.find("offline");
  ASSERT_TRUE(mark->interactivity && mark->interactivity->tooltip);
  ui::AnyElement tip = mark->interactivity->tooltip(*h.window(), app);
  EXPECT_EQ(texts_of(tip.get()),
            "No connection to 127.0.0.1. This machine's sessions keep working; other "
            "machines, sharing, and sign-in wait for it.");
  // Reached again: the mark goes.
  one.root.update(app, [&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::account(x).set_control_plane_offline(false);
    cx.notify();
  });
  h.draw();
  EXPECT_FALSE(h.find("offline"));
}

TEST_F(StripWindows, TheShortcutsButtonOpensOneShortcutsTab) {
  Open& one = open({0, 0});
  auto& h = *one.h;
  ui::testing::SavePngOnFailure png(h, "strip-shortcuts");
  EXPECT_EQ(h.text_of("shortcuts"), "\u2328 Shortcuts");
  // The app icon stands between the sidebar toggle and the button.
  auto icon = h.bounds_of("app-icon");
  auto toggle = h.bounds_of("toggle-sidebar");
  auto button = h.bounds_of("shortcuts");
  ASSERT_TRUE(icon && toggle && button);
  EXPECT_EQ(icon->size, (ui::Size{18, 18}));
  EXPECT_GT(icon->origin.x, toggle->right());
  EXPECT_LT(icon->right(), button->origin.x);
  EXPECT_TRUE(
      h.shows("app-icon", ui::to_hsla(ui::Rgba{0x6e / 255.f, 0xf6 / 255.f, 0xf4 / 255.f, 1})))
      << "its prompt is painted";
  for (int press = 0; press < 2; ++press) {
    ASSERT_TRUE(h.click("shortcuts"));
    ASSERT_TRUE(h.run_until([&] { return count_of(one.root.read(app), is_shortcuts) == 1; }));
    h.draw();
  }
  const Workspace& w = one.root.read(app);
  ASSERT_EQ(WorkspaceProbe::tabs(w).size(), 1u);
  EXPECT_EQ(WorkspaceProbe::active(w), 0u);
  // The Shortcuts page itself is drawn in the tab.
  ASSERT_TRUE(h.dispatch(ws::OpenSettings{}));
  EXPECT_EQ(WorkspaceProbe::active(one.root.read(app)), 1u);
  ASSERT_TRUE(h.click("shortcuts"));
  EXPECT_EQ(WorkspaceProbe::active(one.root.read(app)), 0u) << "the open tab comes forward";
  EXPECT_EQ(WorkspaceProbe::tabs(one.root.read(app)).size(), 2u);
}

TEST_F(StripWindows, AnotherWindowsSettingsOrShortcutsTabComesForwardThere) {
  Open& one = open({0, 0});
  Open& two = open({950, 0});
  ASSERT_TRUE(one.h->dispatch(ws::OpenShortcuts{}));
  ASSERT_TRUE(one.h->dispatch(ws::OpenSettings{}));
  ASSERT_EQ(WorkspaceProbe::tabs(one.root.read(app)).size(), 2u);
  ASSERT_EQ(WorkspaceProbe::active(one.root.read(app)), 1u);

  // Shortcuts from the second window: the first one's tab, not a new one.
  ASSERT_TRUE(two.h->click("shortcuts"));
  ASSERT_TRUE(two.h->run_until([&] { return WorkspaceProbe::active(one.root.read(app)) == 0u; }));
  EXPECT_TRUE(WorkspaceProbe::tabs(two.root.read(app)).empty());
  EXPECT_EQ(WorkspaceProbe::tabs(one.root.read(app)).size(), 2u);

  // Settings the same way.
  ASSERT_TRUE(two.h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(two.h->run_until([&] { return WorkspaceProbe::active(one.root.read(app)) == 1u; }));
  EXPECT_TRUE(WorkspaceProbe::tabs(two.root.read(app)).empty());

  // What's new the same way.
  ASSERT_TRUE(one.h->dispatch(ws::ShowWhatsNew{}));
  one.h->draw();
  ASSERT_TRUE(one.h->click("tab-0"));
  ASSERT_EQ(WorkspaceProbe::tabs(one.root.read(app)).size(), 3u);
  ASSERT_TRUE(two.h->dispatch(ws::ShowWhatsNew{}));
  ASSERT_TRUE(two.h->run_until([&] { return WorkspaceProbe::active(one.root.read(app)) == 2u; }));
  EXPECT_TRUE(WorkspaceProbe::tabs(two.root.read(app)).empty());
  one.h->draw();
  ASSERT_TRUE(one.h->click("close-tab-2"));

  // Once no other window shows them, the second window opens its own.
  one.h->draw();
  ASSERT_TRUE(one.h->click("close-tab-1"));
  one.h->draw();
  ASSERT_TRUE(one.h->click("close-tab-0"));
  ASSERT_TRUE(WorkspaceProbe::tabs(one.root.read(app)).empty());
  ASSERT_TRUE(two.h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(two.h->dispatch(ws::OpenShortcuts{}));
  ASSERT_EQ(WorkspaceProbe::tabs(two.root.read(app)).size(), 2u);
  EXPECT_TRUE(is_settings(WorkspaceProbe::tabs(two.root.read(app))[0].key));
  EXPECT_EQ(WorkspaceProbe::active(two.root.read(app)), 1u);
  // And the first window now finds Settings in the second.
  ASSERT_TRUE(one.h->dispatch(ws::OpenSettings{}));
  ASSERT_TRUE(one.h->run_until([&] { return WorkspaceProbe::active(two.root.read(app)) == 0u; }));
  EXPECT_TRUE(WorkspaceProbe::tabs(one.root.read(app)).empty());
}

}  // namespace
}  // namespace desktop::workspace
