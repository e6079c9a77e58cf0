// The sidebar end to end, headless, against a real share on a private tmux
// with temporary homes: its rows list the share's sessions and windows,
// "+ New session" makes desk then desk2, a window row selects its window
// in the pane's view, a double click renames the tmux window, Alt+click
// splits, a row dragged over a pane shows "Open here" on the nearest half
// and opens there, folds land in settings.json, and a share that stops
// offers "Start qv"; "+ New session" clicked twice where it stands
// makes two sessions.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/skills.h"
#include "desktop/theme/icons.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;

struct SidebarTest : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::optional<base::testing::ScopedEnv> home;

  void start() {
    share = start_share();
    ASSERT_GT(share->port, 0);
    home.emplace("QUORVEL_HOME", share->home.path());
    theme::install_icon_assets(app);
    open_window();
    ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
    ASSERT_TRUE(until([&] { return h->find("row-local-main") != nullptr; })) << share->log();
  }
  void TearDown() override { close_window(); }

  bool has_session(const std::string& name) {
    return ("\n" + share->tmux({"list-sessions", "-F", "#{session_name}"}))
               .find("\n" + name + "\n") != std::string::npos;
  }
  // The active window's index of a pane's own view of its session.
  std::string view_window(const TermPane& p) {
    return share->tmux({"display-message", "-p", "-t", "=" + p.session + "__" + p.client_name + ":",
                        "#{window_index}"});
  }
  const TermPane* focused() {
    const Tab* t = WorkspaceProbe::active(w())
                       ? &WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())]
                       : nullptr;
    if (!t) return nullptr;
    for (const auto& p : t->panes)
      if (p.id == t->focused) return &p;
    return nullptr;
  }
  const Tab* active_tab() {
    return WorkspaceProbe::active(w()) ? &WorkspaceProbe::tabs(w())[*WorkspaceProbe::active(w())]
                                       : nullptr;
  }
};

// A session and a window named with bidirectional controls on the share's
// tmux are drawn in their own order, as `qv ls` prints them ("bidievil",
// never reordered into "bidilive"), in the sidebar and in the tabs; the
// window's row still selects that very window.
TEST_F(SidebarTest, NamesWithBidirectionalControlsAreDrawnInTheirOwnOrder) {
  start();
  ui::testing::SavePngOnFailure png(*h, "sidebar-bidi");
  const std::string evil = "bidi\u202eevil\u200f";
  share->tmux({"new-session", "-d", "-s", evil});
  share->tmux({"new-window", "-d", "-n", "w\u2066in\u2069", "-t", "=main:7"});
  ASSERT_TRUE(has_session(evil));
  ASSERT_TRUE(until([&] {
    return h->find("row-local-" + evil) != nullptr && h->find("winlabel-local-main-7") != nullptr;
  })) << share->log();
  EXPECT_EQ(h->text_of("name-local-" + evil), "bidievil");
  EXPECT_EQ(h->text_of("winlabel-local-main-7"), "win");
  ASSERT_TRUE(h->click("winrow-local-main-7"));
  ASSERT_TRUE(until([&] { return focused() && view_window(*focused()) == "7\n"; }))
      << (focused() ? view_window(*focused()) : "no pane");
  // Neither the sidebar, the pane bar nor a tab's label draws the controls.
  const std::string bar = h->text_of("pane-window-" + std::to_string(focused()->id) + "-7");
  EXPECT_NE(bar.find("win"), std::string::npos) << bar;
  std::vector<std::string> drawn = {h->text_of("sidebar"), bar};
  for (size_t i = 0; i < WorkspaceProbe::tabs(w()).size(); ++i)
    drawn.push_back(h->text_of("tab-label-" + std::to_string(i)));
  for (const auto& text : drawn)
    for (const char* control : {"\u202e", "\u200f", "\u2066", "\u2069"})
      EXPECT_EQ(text.find(control), std::string::npos) << text;
}

TEST_F(SidebarTest, RowsOpenSelectRenameSplitAndMakeSessions) {
  start();
  ui::testing::SavePngOnFailure png(*h, "sidebar-rows");
  // This machine's state line names the share's version and tmux.
  std::string line = h->text_of("local-state");
  EXPECT_TRUE(line.starts_with("qv ") && line.size() > 3 && line[3] != ' ') << line;
  EXPECT_NE(line.find(" \u00b7 tmux \u00b7 "), std::string::npos) << line;
  EXPECT_TRUE(h->find("qr"));
  EXPECT_TRUE(h->find("new-shell"));

  // "+ New session" twice: desk, then desk2, each made in tmux and opened.
  ASSERT_TRUE(h->click("new-local"));
  ASSERT_TRUE(until([&] {
    return has_session("desk") && focused() && focused()->session == "desk";
  })) << share->log();
  ASSERT_TRUE(until([&] { return h->find("row-local-desk") != nullptr; }));
  ASSERT_TRUE(h->click("new-local"));
  ASSERT_TRUE(until([&] {
    return has_session("desk2") && focused() && focused()->session == "desk2";
  })) << share->log();
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 3u);

  // A window row of main selects that window in main's pane's view.
  share->tmux({"new-window", "-d", "-n", "second", "-t", "=main:"});
  std::string second;
  ASSERT_TRUE(until([&] {
    for (const auto& sw : WorkspaceProbe::poll(w()).session_windows())
      if (sw.session == "main")
        for (const auto& win : sw.windows)
          if (win.name == "second") second = std::to_string(win.index);
    for (const auto& t : WorkspaceProbe::tabs(w()))
      for (const auto& p : t.panes)
        if (p.session == "main")
          for (const auto& win : p.windows)
            if (win.name == "second") second = std::to_string(win.index);
    return !second.empty() && h->find("winrow-local-main-" + second);
  })) << share->log();
  ASSERT_TRUE(h->click("winrow-local-main-" + second));
  ASSERT_TRUE(until([&] { return focused() && focused()->session == "main"; }));
  const TermPane* main_pane = focused();
  uint32_t main_id = main_pane->id;
  ASSERT_TRUE(until([&] { return view_window(*focused()) == second + "\n"; }))
      << view_window(*focused());

  // A double click opens the rename card; a typed name and Enter rename
  // the tmux window.
  // The row is drawn again as the window list refreshes: wait for it.
  ASSERT_TRUE(until([&] { return h->find("winrow-local-main-" + second) != nullptr; }));
  ASSERT_TRUE(h->double_click("winrow-local-main-" + second));
  ASSERT_TRUE(until([&] { return (WorkspaceProbe::cards(w()).rename() != nullptr); }));
  WorkspaceProbe::cards(w()).rename()->input.update(
      app, [](ui::TextInput& in, auto& icx) { in.set_text("", icx); });
  h->type("renamed");
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(until([&] {
    return share->tmux({"list-windows", "-t", "=main:", "-F", "#{window_name}"}).find("renamed") !=
           std::string::npos;
  })) << share->tmux({"list-windows", "-t", "=main:", "-F", "#{window_name}"});
  // tmux has the name before the share answers; until the answer closes the
  // card, its backdrop takes the next click.
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::cards(w()).rename(); }));

  // Alt+click on desk's row: desk opens in a new pane right of main's.
  ASSERT_EQ(active_tab()->panes.size(), 1u);
  ASSERT_TRUE(until([&] { return h->find("row-local-desk") != nullptr; }));
  ASSERT_TRUE(h->click("row-local-desk", ui::MouseButton::Left, ui::Modifiers{.alt = true}));
  ASSERT_TRUE(until([&] { return active_tab()->panes.size() == 2; }));
  {
    const auto* split = std::get_if<PaneSplit>(&active_tab()->layout.v);
    ASSERT_TRUE(split);
    EXPECT_FALSE(split->column) << "side by side";
    EXPECT_EQ(focused()->session, "desk");
    EXPECT_EQ(std::get<PaneLeaf>(split->kids[0].v).id, main_id);
  }

  // desk2's row dragged onto the lower half of main's pane opens below it.
  auto from = h->bounds_of("row-local-desk2");
  auto onto = h->bounds_of("pane-body-" + std::to_string(main_id));
  ASSERT_TRUE(from && onto);
  {
    // While it is over the pane, "Open here" covers the half it would take.
    ui::Window* win = h->window();
    ASSERT_NE(win, nullptr);
    ui::Point to{onto->center().x, onto->origin.y + onto->size.height * 0.9f};
    h->move_to(from->center());
    win->dispatch_mouse_down({ui::MouseButton::Left, from->center(), {}, 1});
    h->move_to({(from->center().x + to.x) / 2, (from->center().y + to.y) / 2}, true);
    h->move_to(to, true);
    std::string drop = "pane-drop-" + std::to_string(main_id);
    EXPECT_EQ(h->text_of(drop), "Open here");
    auto half = h->bounds_of(drop);
    ASSERT_TRUE(half);
    EXPECT_NEAR(half->origin.y - onto->origin.y, onto->size.height / 2, 1.5f) << "the lower half";
    EXPECT_NEAR(half->size.width, onto->size.width, 1.5f);
    win->dispatch_mouse_up({ui::MouseButton::Left, to, {}, 1});
    h->draw();
  }
  ASSERT_TRUE(until([&] { return active_tab()->panes.size() == 3; }));
  {
    const auto* split = std::get_if<PaneSplit>(&active_tab()->layout.v);
    ASSERT_TRUE(split);
    const auto* left = std::get_if<PaneSplit>(&split->kids[0].v);
    ASSERT_TRUE(left) << "main's place holds a stacked split";
    EXPECT_TRUE(left->column);
    EXPECT_EQ(std::get<PaneLeaf>(left->kids[0].v).id, main_id);
    EXPECT_EQ(focused()->session, "desk2");
    EXPECT_EQ(std::get<PaneLeaf>(left->kids[1].v).id, focused()->id);
  }
  EXPECT_FALSE(WorkspaceProbe::sidebar(w()).drop_indicator()) << "the drop clears the indicator";
}

TEST_F(SidebarTest, FoldsLandInSettingsAndAStoppedShareOffersStartQv) {
  start();
  ui::testing::SavePngOnFailure png(*h, "sidebar-folds");
  auto saved = [&] {
    std::string text;
    auto read = base::read_file(core::settings_path());
    return read ? *read : std::string();
  };
  // The focused session's row folds on a single click: its key is the
  // machine's slug form, "local/main".
  ASSERT_TRUE(until([&] { return h->find("wincol-local-main") != nullptr; }));
  ASSERT_TRUE(h->click("row-local-main"));
  ASSERT_TRUE(until([&] { return saved().find("local/main") != std::string::npos; })) << saved();
  h->draw();
  EXPECT_FALSE(h->find("wincol-local-main")) << "a folded session shows its row alone";
  ASSERT_TRUE(h->click("fold-local-main"));
  ASSERT_TRUE(until([&] { return saved().find("local/main") == std::string::npos; })) << saved();
  // This machine folds under "local".
  ASSERT_TRUE(h->click("machine-local"));
  ASSERT_TRUE(until([&] { return !settings::settings(app).folded_machines.empty(); }));
  EXPECT_EQ(settings::settings(app).folded_machines, std::vector<std::string>{"local"});
  EXPECT_NE(saved().find("\"local\""), std::string::npos) << saved();
  h->draw();
  EXPECT_FALSE(h->find("row-local-main"));
  ASSERT_TRUE(h->click("machine-local"));

  // The share stops and its record goes: the sidebar says so and offers
  // to start it; sessions and "+ New session" go, a shell stays.
  share->stop();
  ASSERT_TRUE(base::remove_all(share->home / "agent.json"));
  ASSERT_TRUE(until([&] { return h->find("start-local") != nullptr; })) << share->log();
  EXPECT_EQ(h->text_of("local-state"), "qv stopped on this machine");
  EXPECT_EQ(h->text_of("start-local"), "Start qv");
  EXPECT_FALSE(h->find("new-local"));
  EXPECT_FALSE(h->find("row-local-main"));
  EXPECT_FALSE(h->find("qr"));
  EXPECT_TRUE(h->find("new-shell"));

  // qv started again from a terminal (nothing pressed here): the next poll
  // finds it, and its sessions are back.
  share->restart();
  ASSERT_GT(share->port, 0);
  ASSERT_TRUE(record_share(*share));
  ASSERT_TRUE(until([&] { return h->find("row-local-main") != nullptr; })) << share->log();
  EXPECT_FALSE(h->find("start-local"));
  EXPECT_TRUE(h->find("new-local"));
  EXPECT_NE(h->text_of("local-state"), "qv stopped on this machine");
}

// The check of the qv inside the app: its warning shows under this machine
// until a check finds nothing wrong.
TEST_F(SidebarTest, TheAppsQvWarningShowsUnderThisMachine) {
  start();
  ui::testing::SavePngOnFailure png(*h, "sidebar-app-qv");
  EXPECT_FALSE(h->find("share-notice")) << "this build carries no qv beside its program";
  const std::string warning =
      "The qv inside the app is not the one it shipped with (its digest is not the one recorded "
      "at build time): /opt/quorvel/qv.";
  update([&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::machine_states(x).apply_app_qv_check(warning, cx);
  });
  ASSERT_TRUE(until([&] { return h->find("share-notice") != nullptr; }));
  EXPECT_EQ(h->text_of("share-notice"), warning);
  update([&](Workspace& x, Workspace::Cx& cx) {
    WorkspaceProbe::machine_states(x).apply_app_qv_check(std::nullopt, cx);
  });
  ASSERT_TRUE(until([&] { return h->find("share-notice") == nullptr; }));
}

// At 900 x 600, signed out and offered the skills, with two sessions, the
// cards leave the list room for this machine's rows down to "+ New shell
// (no tmux)", whole.
TEST_F(SidebarTest, ASmallWindowShowsTheNewShellButtonWhole) {
  start();
  share->tmux({"new-session", "-d", "-s", "work"});
  settings::apply_skills_check(
      app, settings::SkillsCheckAnswer{{settings::SkillsCheck::Kind::Status, {}, {}}, {}});
  window->resize({900, 600});
  ui::testing::SavePngOnFailure png(*h, "sidebar-900x600");
  ASSERT_TRUE(until([&] {
    return h->find("sign-in") && h->find("skills-card-install") && h->find("winrow-local-work-0");
  }));
  auto list = h->bounds_of("sidebar-list"), shell = h->bounds_of("new-shell");
  ASSERT_TRUE(list && shell);
  EXPECT_LE(shell->bottom(), list->bottom() - 6) << "the button is whole, above the list's foot";
  EXPECT_GT(shell->size.height, 10);
}

// "+ New session" clicked twice where it is, the pointer left there: the
// new session's row does not come under it, so the second click makes a
// second session and folds nothing.
TEST_F(SidebarTest, TwoClicksOnNewSessionMakeTwoSessionsAndFoldNone) {
  start();
  ui::testing::SavePngOnFailure png(*h, "sidebar-new-twice");
  auto button = h->bounds_of("new-local");
  ASSERT_TRUE(button);
  ui::Point at = button->center();
  auto click_there = [&] {
    window->dispatch_mouse_down({ui::MouseButton::Left, at, {}, 1});
    window->dispatch_mouse_up({ui::MouseButton::Left, at, {}, 1});
    h->draw();
  };
  window->dispatch_mouse_move({at, false, {}});
  click_there();
  ASSERT_TRUE(until([&] { return h->find("row-local-desk") != nullptr; })) << share->log();
  auto still = h->bounds_of("new-local");
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->contains(at)) << "the button moved from under the pointer";
  click_there();
  ASSERT_TRUE(until([&] { return has_session("desk2") && h->find("row-local-desk2"); }))
      << share->log();
  EXPECT_TRUE(settings::settings(app).folded_sessions.empty());
  auto last = h->bounds_of("new-local");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->contains(at));
  // The row comes with the session list; the tab opens when the share's
  // answer to the second click arrives, which may be a moment later.
  EXPECT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() == 3u; }))
      << WorkspaceProbe::tabs(w()).size() << " tabs";
}

}  // namespace
}  // namespace desktop::workspace
