// The window's picture, checked by element boxes and pixel colours: a
// 1280 px window with 30 tabs (the active one shown, "N more" for the
// rest) and an active tab of three split panes with their pane bars.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "base/testing/testing.h"
#include "desktop/settings/apply.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;

// Panes whose share never answers: the picture needs no share.
terminal::Connector nowhere() {
  return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("no share in this test"));
  };
}

bool near(QColor got, ui::Hsla want) {
  ui::Rgba w = ui::to_rgba(want);
  auto close = [](int a, float b) { return std::abs(a - int(b * 255 + 0.5f)) <= 2; };
  return close(got.red(), w.r) && close(got.green(), w.g) && close(got.blue(), w.b);
}

TEST(WindowPicture, ThirtyTabsAndThreeSplitPanes) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  ui::App app;
  ui::kit::init(app);
  // The panes alone, the sidebar closed (its picture is its own test).
  settings::install_settings(app, [] {
    auto s = core::default_settings();
    s.sidebar_open = false;
    return s;
  }());
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {1280, 800}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  ui::Window* window = *w;
  window->resize({1280, 800});
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.poll_period = std::chrono::hours(1);
  opts.connector_for = [](const SavedTarget&) { return nowhere(); };
  auto root = Workspace::open(*window, opts);
  window->set_root(root);
  ui::testing::Harness h(*window);
  ui::testing::SavePngOnFailure png(h, "window-picture");

  const size_t kActive = 20;
  uint32_t pane_ids[3] = {};
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    for (int i = 0; i < 30; ++i)
      WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws), LocalTarget{},
                                                "s" + std::to_string(i), cx);
    WorkspaceProbe::tab_part(ws).activate(WorkspaceProbe::tabs_window(ws), kActive, cx);
    WorkspaceProbe::tab_part(ws).split_pane(WorkspaceProbe::tabs_window(ws), false, std::nullopt,
                                            cx);
    WorkspaceProbe::tab_part(ws).split_pane(WorkspaceProbe::tabs_window(ws), true, std::nullopt,
                                            cx);
    WorkspaceProbe::set_ui_mode(ws, true);
    const Tab& t = WorkspaceProbe::tabs(ws)[kActive];
    for (size_t i = 0; i < t.panes.size(); ++i) {
      pane_ids[i] = t.panes[i].id;
      std::vector<records::WindowInfo> windows;
      for (int k = 0; k < 3; ++k)
        windows.push_back(records::WindowInfo{.index = k,
                                              .id = "@" + std::to_string(k),
                                              .name = "w" + std::to_string(k),
                                              .active = k == 0});
      WorkspaceProbe::set_pane_windows(ws, pane_ids[i], std::move(windows));
    }
  });
  // The strip measures its tabs in one frame and fits them in the next.
  for (int i = 0; i < 4; ++i) {
    window->invalidate();
    h.draw();
  }
  QImage img;
  window->render_to(img);
  ASSERT_EQ(img.width(), 1280);

  // The active tab is shown; the rest are counted.
  auto active = h.bounds_of("tab-" + std::to_string(kActive));
  ASSERT_TRUE(active);
  auto tabs = h.bounds_of("tabs");
  ASSERT_TRUE(tabs);
  EXPECT_LE(active->origin.x + active->size.width, tabs->origin.x + tabs->size.width + 0.5f);
  size_t shown = 0;
  for (int i = 0; i < 30; ++i)
    if (h.find("tab-" + std::to_string(i))) ++shown;
  ASSERT_LT(shown, 30u);
  ASSERT_GT(shown, 1u);
  EXPECT_EQ(h.text_of("tab-list-button"), std::to_string(30 - shown) + " more\u2304");
  EXPECT_EQ(h.tooltip_of("tab-list-button"), "All tabs");

  // The active tab of a terminal is painted in the scheme's background.
  auto scheme = terminal::current_scheme();
  ui::Hsla bg = ui::to_hsla(ui::Rgba{scheme.background.r / 255.f, scheme.background.g / 255.f,
                                     scheme.background.b / 255.f, 1});
  QColor tab_px =
      img.pixelColor(int(active->origin.x + 4), int(active->origin.y + active->size.height - 2));
  EXPECT_TRUE(near(tab_px, bg)) << tab_px.name().toStdString();

  // Three panes, each with a 30 px pane bar on the panel colour (the
  // focused one's with the text colour at 8 % over it), and two dividers.
  theme::Palette p = theme::app_palette(app);
  uint32_t focused = WorkspaceProbe::tabs(root.read(app))[kActive].focused;
  for (uint32_t id : pane_ids) {
    auto bar = h.bounds_of("pane-bar-" + std::to_string(id));
    ASSERT_TRUE(bar) << id;
    EXPECT_FLOAT_EQ(bar->size.height, 30);
    QColor bar_px =
        img.pixelColor(int(bar->origin.x + bar->size.width - 3), int(bar->origin.y + 10));
    ui::Hsla want =
        id == focused ? ui::blend_over(p.panel, p.text.alpha(p.text.a * 0.08f)) : p.panel;
    EXPECT_TRUE(near(bar_px, want)) << id << " " << bar_px.name().toStdString();
    EXPECT_TRUE(h.find("pane-window-" + std::to_string(id) + "-0"));
  }
  auto outer = h.bounds_of("divider-" + std::to_string(kActive) + "--1");
  auto inner = h.bounds_of("divider-" + std::to_string(kActive) + "-1-1");
  ASSERT_TRUE(outer);
  ASSERT_TRUE(inner);
  EXPECT_FLOAT_EQ(outer->size.width, 4);
  EXPECT_FLOAT_EQ(inner->size.height, 4);
  QColor div_px = img.pixelColor(int(outer->center().x), int(outer->center().y));
  EXPECT_TRUE(near(div_px, p.border)) << div_px.name().toStdString();
  // The left pane takes half the width, the right column's two panes half
  // of its height each.
  auto left = h.bounds_of("pane-" + std::to_string(pane_ids[0]));
  auto top = h.bounds_of("pane-" + std::to_string(pane_ids[1]));
  auto bottom = h.bounds_of("pane-" + std::to_string(pane_ids[2]));
  ASSERT_TRUE(left && top && bottom);
  EXPECT_NEAR(left->size.width, (1280 - 4) / 2.0, 1);
  EXPECT_NEAR(top->size.height, bottom->size.height, 1);
  EXPECT_LT(top->origin.y, bottom->origin.y);

  // "N more" opens the card of every tab under the title bar, at the right.
  ASSERT_FALSE(h.find("tab-list"));
  h.click("tab-list-button");
  h.draw();
  auto card = h.bounds_of("tab-list");
  ASSERT_TRUE(card);
  EXPECT_FLOAT_EQ(card->origin.y, 36);
  EXPECT_FLOAT_EQ(card->size.width, 340);
  EXPECT_NEAR(card->origin.x + card->size.width, 1280 - 8, 0.5);
  EXPECT_LE(card->size.height, 520);
  EXPECT_TRUE(h.find("tab-list-item-29"));
  EXPECT_EQ(h.text_of("tab-list-item-3"), "This machine \u203a s3\u2715");
  // The active row in the selection colour; a row whose pane rang shows the
  // attention dot, which the others do not.
  auto* active_row = h.find("tab-list-item-" + std::to_string(kActive));
  ASSERT_TRUE(active_row);
  ASSERT_TRUE(active_row->style.background);
  EXPECT_EQ(ui::to_rgba(*active_row->style.background), ui::to_rgba(p.selection));
  EXPECT_FALSE(h.find("tab-list-item-7")->style.background);
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::mark_pane(ws, WorkspaceProbe::tabs(ws)[7].panes[0].id);
    cx.notify();
  });
  h.draw();
  EXPECT_EQ(h.find("tab-list-item-7")->children.size(),
            h.find("tab-list-item-8")->children.size() + 1);
  // Each close mark shows while its row is hovered.
  auto* mark = h.find("tab-list-close-4");
  ASSERT_TRUE(mark && mark->interactivity);
  EXPECT_EQ(mark->interactivity->shown_on_group_hover, "tab-list-item");
  EXPECT_EQ(h.find("tab-list-item-4")->interactivity->hover_group, "tab-list-item");
  // A row switches to its tab and closes the card.
  h.click("tab-list-item-3");
  h.draw();
  EXPECT_EQ(WorkspaceProbe::active(root.read(app)), 3u);
  EXPECT_FALSE(h.find("tab-list"));
  // Its close mark closes that tab; the card stays open over the rest.
  h.click("tab-list-button");
  h.draw();
  h.click("tab-list-close-5");
  h.draw();
  EXPECT_EQ(WorkspaceProbe::tabs(root.read(app)).size(), 29u);
  EXPECT_TRUE(h.find("tab-list"));
  EXPECT_FALSE(h.find("tab-list-item-29"));
  // A press of any button outside the card closes it.
  h.click_at({600, 500}, ui::MouseButton::Right);
  h.draw();
  EXPECT_FALSE(WorkspaceProbe::strip(root.read(app)).tab_list_open());
  EXPECT_FALSE(h.find("tab-list"));
  // The button flips the card: twice, and it is closed again.
  h.click("tab-list-button");
  h.click("tab-list-button");
  h.draw();
  EXPECT_FALSE(WorkspaceProbe::strip(root.read(app)).tab_list_open());

  // The strip: a tab's ✕ closes it without switching to it first; a click
  // on a tab switches to it.
  auto session_of = [&](size_t t) {
    return WorkspaceProbe::tabs(root.read(app))[t].panes[0].session;
  };
  ASSERT_TRUE(WorkspaceProbe::active(root.read(app)));
  std::string was_active = session_of(*WorkspaceProbe::active(root.read(app)));
  size_t other = 0;
  while (other < WorkspaceProbe::tabs(root.read(app)).size() &&
         (other == WorkspaceProbe::active(root.read(app)) ||
          !h.find("close-tab-" + std::to_string(other))))
    ++other;
  ASSERT_LT(other, WorkspaceProbe::tabs(root.read(app)).size());
  std::string closed = session_of(other);
  ASSERT_TRUE(h.click("close-tab-" + std::to_string(other)));
  h.draw();
  EXPECT_EQ(WorkspaceProbe::tabs(root.read(app)).size(), 28u);
  ASSERT_TRUE(WorkspaceProbe::active(root.read(app)));
  EXPECT_EQ(session_of(*WorkspaceProbe::active(root.read(app))), was_active);
  for (const auto& t : WorkspaceProbe::tabs(root.read(app))) EXPECT_NE(t.panes[0].session, closed);
  for (int i = 0; i < 4; ++i) {
    window->invalidate();
    h.draw();
  }
  size_t pick = 0;
  while (pick < WorkspaceProbe::tabs(root.read(app)).size() &&
         (pick == WorkspaceProbe::active(root.read(app)) || !h.find("tab-" + std::to_string(pick))))
    ++pick;
  ASSERT_LT(pick, WorkspaceProbe::tabs(root.read(app)).size());
  ASSERT_TRUE(h.click("tab-label-" + std::to_string(pick)));
  h.draw();
  EXPECT_EQ(WorkspaceProbe::active(root.read(app)), pick);

  // The rename card, 380 px wide, in the middle of its backdrop over the
  // whole window; a press on the backdrop closes it.
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::strip(ws).set_tab_list(false);
    WorkspaceProbe::cards(ws).open_rename_card(
        WorkspaceProbe::cards_window(ws), WorkspaceProbe::tabs(ws)[3].panes[0].id, 0, "w0", cx);
  });
  h.draw();
  auto backdrop = h.bounds_of("rename-backdrop");
  auto rename = h.bounds_of("rename-card");
  ASSERT_TRUE(backdrop && rename);
  EXPECT_EQ(backdrop->size, (ui::Size{1280, 800}));
  EXPECT_FLOAT_EQ(rename->size.width, 380);
  EXPECT_NEAR(rename->center().x, 640, 1);
  EXPECT_NEAR(rename->center().y, 400, 1);
  EXPECT_EQ(h.text_of("rename-save"), "Save");
  EXPECT_TRUE(h.find("rename-cancel"));
  EXPECT_FALSE(h.find("rename-error"));
  h.click_at({10, 790});
  EXPECT_FALSE(WorkspaceProbe::cards(root.read(app)).rename());

  // The phone card without a code: 360 px wide in the middle of its
  // backdrop, the title, the hint and Close in a column, nothing else.
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::cards(ws).show_qr(QrCard{"Build <box>", "The tunnel is down."}, cx);
  });
  h.draw();
  auto qr_backdrop = h.bounds_of("qr-backdrop");
  auto qr = h.bounds_of("qr-card");
  ASSERT_TRUE(qr_backdrop && qr);
  EXPECT_EQ(qr_backdrop->size, (ui::Size{1280, 800}));
  EXPECT_FLOAT_EQ(qr->size.width, 360);
  EXPECT_NEAR(qr->center().x, 640, 1);
  EXPECT_NEAR(qr->center().y, 400, 1);
  EXPECT_EQ(h.text_of("qr-title"), "Open Build <box> on your phone");
  EXPECT_EQ(h.text_of("qr-hint"), "The tunnel is down.");
  auto title = h.bounds_of("qr-title");
  auto hint = h.bounds_of("qr-hint");
  auto close = h.bounds_of("qr-close");
  ASSERT_TRUE(title && hint && close);
  EXPECT_LT(title->origin.y + title->size.height, hint->origin.y + 0.5f);
  EXPECT_LT(hint->origin.y + hint->size.height, close->origin.y + 0.5f);
  EXPECT_NEAR(close->center().x, 640, 1) << "the column centres its items";
  EXPECT_EQ(h.find("qr-card")->children.size(), 3u);
  EXPECT_FALSE(h.find("qr-copy"));
  auto* hint_el = h.find("qr-hint");
  ASSERT_TRUE(hint_el->style.text.color);
  EXPECT_EQ(ui::to_rgba(*hint_el->style.text.color), ui::to_rgba(p.muted_text));
  QImage with_card;
  window->render_to(with_card);
  QColor card_px = with_card.pixelColor(int(qr->origin.x + 4), int(qr->center().y));
  EXPECT_TRUE(near(card_px, p.panel)) << card_px.name().toStdString();
  // A press inside the card keeps it; Close takes it away.
  h.click_at({float(hint->center().x), float(hint->center().y)});
  EXPECT_TRUE(WorkspaceProbe::cards(root.read(app)).qr());
  h.click("qr-close");
  h.draw();
  EXPECT_FALSE(WorkspaceProbe::cards(root.read(app)).qr());
  EXPECT_FALSE(h.find("qr-card"));
  // A press on the backdrop closes it too.
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::cards(ws).show_qr(QrCard{"Build box", "The tunnel is off."}, cx);
  });
  h.draw();
  h.click_at({10, 790});
  EXPECT_FALSE(WorkspaceProbe::cards(root.read(app)).qr());
}

}  // namespace
}  // namespace desktop::workspace

namespace desktop::workspace {
namespace {

// The pane bar's buttons and the list of every window, clicked: each acts
// on the pane whose bar was clicked, and the keyboard stays where it was.
TEST(PaneBarClicks, ButtonsAndTheListOfEveryWindow) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  ui::App app;
  ui::kit::init(app);
  // The panes alone, the sidebar closed (its picture is its own test).
  settings::install_settings(app, [] {
    auto s = core::default_settings();
    s.sidebar_open = false;
    return s;
  }());
  // Wide enough that three bars keep every button as a button (narrower
  // bars fold them into a menu: pane_bar_window_test.cpp).
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {1800, 700}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  ui::Window* window = *w;
  window->resize({1800, 700});
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.poll_period = std::chrono::hours(1);
  opts.connector_for = [](const SavedTarget&) { return nowhere(); };
  auto root = Workspace::open(*window, opts);
  window->set_root(root);
  ui::testing::Harness h(*window);
  ui::testing::SavePngOnFailure png(h, "pane-bar-clicks");
  uint32_t a = 0, b = 0;
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws), LocalTarget{}, "s",
                                              cx);
    WorkspaceProbe::tab_part(ws).split_pane(WorkspaceProbe::tabs_window(ws), false, std::nullopt,
                                            cx);
    WorkspaceProbe::set_ui_mode(ws, true);
    a = WorkspaceProbe::tabs(ws)[0].panes[0].id;
    b = WorkspaceProbe::tabs(ws)[0].panes[1].id;
    for (uint32_t p : {a, b}) {
      std::vector<records::WindowInfo> windows;
      for (int k = 0; k < 40; ++k)
        windows.push_back(records::WindowInfo{.index = k,
                                              .id = "@" + std::to_string(k),
                                              .name = "window-" + std::to_string(k),
                                              .active = k == 2});
      WorkspaceProbe::set_pane_windows(ws, p, std::move(windows));
    }
    WorkspaceProbe::tab_part(ws).focus_pane(WorkspaceProbe::tabs_window(ws), a, cx);
  });
  for (int i = 0; i < 4; ++i) {
    window->invalidate();
    h.draw();
  }
  auto focused = [&] { return WorkspaceProbe::tabs(root.read(app))[0].focused; };
  auto id = [](const char* what, uint32_t pane) { return fmt::format("pane-{}-{}", what, pane); };
  for (uint32_t pane : {a, b})
    for (const char* what :
         {"split-right", "split-down", "zoom", "compose", "view-right", "close-view"})
      EXPECT_TRUE(h.find(id(what, pane))) << what << " " << pane;
  EXPECT_FALSE(h.find(id("unzoom", a))) << "shown only while zoomed";
  // The bar's hover texts.
  for (auto [what, tip] : std::initializer_list<std::pair<const char*, const char*>>{
           {"split-right", "Split the pane right (Ctrl+Shift+D)"},
           {"split-down", "Split the pane down (Ctrl+Shift+E)"},
           {"zoom", "Zoom the pane, and back (Ctrl+Shift+Z)"},
           {"view-right", "Open this session beside, as another view (Ctrl+Alt+\\)"},
           {"close-view", "Close this view (the session keeps running)"},
           {"more", "All windows"},
           {"new-window", "New window (Ctrl+Shift+T)"},
           {"compose", "Write a message and send it to this terminal in one go (Ctrl+Shift+K)"},
       })
    EXPECT_EQ(h.tooltip_of(id(what, b)), tip) << what;

  // "N more" of b opens the list of all 40 windows under it, inside the
  // window; a click on a's button moves it there, a second click closes it.
  ASSERT_TRUE(h.find(id("more", b)));
  ASSERT_TRUE(h.click(id("more", b)));
  h.draw();
  EXPECT_EQ(WorkspaceProbe::strip(root.read(app)).window_list(), (WindowListState{true, b}));
  auto more = h.bounds_of(id("more", b));
  auto list = h.bounds_of("pane-window-list");
  ASSERT_TRUE(more && list);
  EXPECT_FLOAT_EQ(list->size.width, 300);
  EXPECT_NEAR(list->origin.y, more->origin.y + 26, 0.5);
  EXPECT_LE(list->origin.x + list->size.width, 1800 - 8 + 0.5f);
  EXPECT_LE(list->size.height, 420);
  EXPECT_TRUE(h.find(fmt::format("pane-window-list-item-{}-0", b)));
  EXPECT_TRUE(h.find(fmt::format("pane-window-list-item-{}-39", b)));
  EXPECT_EQ(focused(), a) << "opening the list moves no focus";
  ASSERT_TRUE(h.click(id("more", a)));
  h.draw();
  EXPECT_EQ(WorkspaceProbe::strip(root.read(app)).window_list(), (WindowListState{true, a}));
  ASSERT_TRUE(h.click(id("more", a)));
  h.draw();
  EXPECT_FALSE(WorkspaceProbe::strip(root.read(app)).window_list().open);
  EXPECT_FALSE(h.find("pane-window-list"));
  // A press anywhere else closes it.
  ASSERT_TRUE(h.click(id("more", b)));
  h.draw();
  ASSERT_TRUE(WorkspaceProbe::strip(root.read(app)).window_list().open);
  h.click_at({10, 690});
  h.draw();
  EXPECT_FALSE(WorkspaceProbe::strip(root.read(app)).window_list().open);
  // A row closes the list (the goto cannot go: no share) and takes its pane.
  ASSERT_TRUE(h.click(id("more", b)));
  h.draw();
  ASSERT_TRUE(h.click(fmt::format("pane-window-list-item-{}-10", b)));
  EXPECT_FALSE(WorkspaceProbe::strip(root.read(app)).window_list().open);
  h.draw();
  EXPECT_FALSE(h.find("pane-window-list"));
  EXPECT_EQ(focused(), a) << "the pane holding the keyboard stays the focused one";

  // The zoom chip shows while the pane is zoomed.
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::set_pane_zoomed(ws, a, true);
    WorkspaceProbe::tab_part(ws).focus_pane(WorkspaceProbe::tabs_window(ws), b, cx);
    cx.notify();
  });
  h.draw();
  EXPECT_EQ(h.text_of(id("unzoom", a)), "Zoomed \u00b7 show all panes");
  EXPECT_EQ(h.tooltip_of(id("unzoom", a)),
            "One pane is zoomed to fill the window. Show all panes (Ctrl+Shift+Z)");
  EXPECT_FALSE(h.find(id("unzoom", b)));
  // Unzoomed again: a third of the window holds a's buttons without the chip.
  root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    WorkspaceProbe::set_pane_zoomed(ws, a, false);
    cx.notify();
  });
  h.draw();
  // Beside: a's session again in a new pane; the new pane is focused.
  ASSERT_TRUE(h.click(id("view-right", a)));
  h.draw();
  ASSERT_EQ(WorkspaceProbe::tabs(root.read(app))[0].panes.size(), 3u);
  uint32_t c = WorkspaceProbe::tabs(root.read(app))[0].panes[2].id;
  EXPECT_EQ(WorkspaceProbe::tabs(root.read(app))[0].panes[2].session, "s");
  EXPECT_EQ(focused(), c);
  EXPECT_EQ(collect_leaf_ids(WorkspaceProbe::tabs(root.read(app))[0].layout),
            (std::vector<uint32_t>{a, c, b}))
      << "beside the pane whose bar was clicked, not the focused b";
  // Close view closes the pane whose bar it is on, not the focused one.
  ASSERT_TRUE(h.click(id("close-view", a)));
  h.draw();
  ASSERT_EQ(WorkspaceProbe::tabs(root.read(app))[0].panes.size(), 2u);
  EXPECT_EQ(WorkspaceProbe::tabs(root.read(app))[0].panes[0].id, b);
  EXPECT_EQ(focused(), c);
  window->close();
}

// The rename start from a session's window row: the card opens only when
// the active tab's shown pane holds that session on that machine.
TEST(RenameStart, OpensTheCardOnlyOverTheSessionShown) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  ui::App app;
  ui::kit::init(app);
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {800, 600}};
  auto w = ui::Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  WorkspaceOptions opts;
  opts.find_share = false;
  opts.poll_period = std::chrono::hours(1);
  opts.connector_for = [](const SavedTarget&) { return nowhere(); };
  opts.shell.program = "/bin/sh";
  opts.shell.env = {{"HOME", home.path()}, {"ENV", ""}};
  auto root = Workspace::open(**w, opts);
  (*w)->set_root(root);
  ui::testing::Harness h(**w);

  const RemoteTarget kB{"b", "Box"}, kB2{"b", "Other box"};
  struct Case {
    const char* name;
    std::function<void(Workspace&, Workspace::Cx&)> setup;
    SavedTarget target;
    std::string session;
    bool card;
  };
  std::vector<Case> cases = {
      {"the session shown",
       [](Workspace& x, Workspace::Cx& c) {
         WorkspaceProbe::tab_part(x).open_session(WorkspaceProbe::tabs_window(x), LocalTarget{},
                                                  "desk", c);
       },
       LocalTarget{}, "desk", true},
      {"another session",
       [](Workspace& x, Workspace::Cx& c) {
         WorkspaceProbe::tab_part(x).open_session(WorkspaceProbe::tabs_window(x), LocalTarget{},
                                                  "desk", c);
       },
       LocalTarget{}, "other", false},
      {"the same name on another machine",
       [](Workspace& x, Workspace::Cx& c) {
         WorkspaceProbe::tab_part(x).open_session(WorkspaceProbe::tabs_window(x), LocalTarget{},
                                                  "desk", c);
       },
       kB, "desk", false},
      {"another machine's session shown",
       [&](Workspace& x, Workspace::Cx& c) {
         WorkspaceProbe::tab_part(x).open_session(WorkspaceProbe::tabs_window(x), kB, "desk", c);
       },
       kB, "desk", true},
      {"the same slug under another name",
       [&](Workspace& x, Workspace::Cx& c) {
         WorkspaceProbe::tab_part(x).open_session(WorkspaceProbe::tabs_window(x), kB, "desk", c);
       },
       kB2, "desk", false},
      {"a local shell focused",
       [](Workspace& x, Workspace::Cx& c) {
         WorkspaceProbe::add_pane_tab(
             x, WorkspaceProbe::panes_window(x).new_local_shell_pane(std::nullopt, c));
         WorkspaceProbe::tab_part(x).activate(WorkspaceProbe::tabs_window(x),
                                              WorkspaceProbe::tabs(x).size() - 1, c);
       },
       LocalTarget{}, "desk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root.update(app, [&](Workspace& x, Workspace::Cx& cx) {
      WorkspaceProbe::cards(x).close_rename();
      c.setup(x, cx);
      WorkspaceProbe::tab_part(x).begin_rename_window(WorkspaceProbe::tabs_window(x), c.target,
                                                      c.session, 3, "logs", cx);
    });
    h.draw();
    EXPECT_EQ((WorkspaceProbe::cards(root.read(app)).rename() != nullptr), c.card);
    EXPECT_EQ(h.find("rename-card") != nullptr, c.card);
    if (c.card) {
      EXPECT_EQ(WorkspaceProbe::cards(root.read(app)).rename()->window, 3);
      EXPECT_EQ(WorkspaceProbe::cards(root.read(app)).rename()->input.read(app).text(), "logs");
    }
  }
  (*w)->close();
}

}  // namespace
}  // namespace desktop::workspace
