// Every list, menu, popup and card of a real window against a real share,
// over a pane whose shell would show any key that leaked: the sidebar's
// machine, window and account menus (signed in to an account that is out
// of reach), the pane bar's lists and its menu (a narrow window), the
// cards, the compose box, the restore question of a snapshot and the
// project card. While one is open it takes every key (text typed goes into
// its field or nowhere), Escape closes it (the restore question waits for
// its answer) and goes nowhere else, and the pane's next command runs
// exactly as typed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "desktop/chat/compose_view.h"
#include "desktop/core/account/auth.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/text_input.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_compose.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace window_testing;
using namespace std::chrono_literals;
namespace ws = theme::workspace;

struct KeyHolderWindow : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::optional<base::testing::ScopedEnv> home;
  uint32_t pane = 0;
  void TearDown() override {
    ui::answer_file_choices_with({});
    close_window();
  }

  void open_on_share() {
    share = start_share();
    ASSERT_GT(share->port, 0);
    home.emplace("QUORVEL_HOME", share->home.path());
    // Windows enough for the pane bar's "N more".
    for (int i = 0; i < 6; ++i)
      share->tmux({"new-window", "-d", "-t", "main", "-n", "w" + std::to_string(i)});
    ASSERT_NO_FATAL_FAILURE(open_window());
    ASSERT_TRUE(until([&] { return tab0() && !tab0()->panes.empty(); })) << share->log();
    ASSERT_TRUE(until([&] { return view_sessions(*share) == 1; }));
    pane = tab0()->panes[0].id;
    ASSERT_TRUE(until([&] { return tab0()->panes[0].windows.size() >= 7; }));
    ASSERT_TRUE(pane_runs("echo ready-$((6*7))", "ready-42"));
  }
  std::optional<std::string> holder() {
    h->draw();
    auto name = WorkspaceProbe::keyboard_holder(w(), *window, app);
    return name ? std::optional<std::string>(*name) : std::nullopt;
  }
  // The pane's shell runs the command as typed: its output shows alone on
  // its line (an Escape that reached it would have spoilt the line).
  bool pane_runs(const std::string& command, const std::string& output) {
    h->type(command + "\r");
    return until([&] { return screen(pane).find("\n" + output + "\n") != std::string::npos; }, 15s);
  }
  // The qv update card, as it shows once its releases are read.
  void offer_upgrade() {
    act([](Workspace& x, Workspace::Cx& c) {
      UpgradeCard card;
      card.machine = "this machine";
      card.target = LocalTarget{};
      card.current = "1.0.0";
      card.version = "1.1.0";
      WorkspaceProbe::show_upgrade_card(x, std::move(card), c);
    });
  }
  void act(const std::function<void(Workspace&, Workspace::Cx&)>& f) {
    update([&](Workspace& x, Workspace::Cx& c) {
      f(x, c);
      c.notify();
    });
  }
};

TEST_F(KeyHolderWindow, EveryListMenuAndCardTakesTheKeysAndEscapeClosesIt) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
  ui::testing::SavePngOnFailure png(*h, "key-holders");
  struct Case {
    const char* name;
    std::function<void()> open;
    // The field typed text goes into, when the holder has one.
    std::function<std::string()> field;
    // Whether Enter goes nowhere either (a card's Enter answers it).
    bool enter_swallowed = true;
  };
  auto text_of = [&](const std::optional<ui::Entity<ui::TextInput>>& input) {
    return input ? input->read(app).text() : std::string("(closed)");
  };
  auto compose_text = [&] {
    const auto& card = WorkspaceProbe::compose_card(w());
    return card ? card->view.read(app).text(app) : std::string("(closed)");
  };
  const Case cases[] = {
      // The sidebar's menus, opened as the pointer opens them.
      {"machine-menu", [&] { ASSERT_TRUE(h->click("machine-local", ui::MouseButton::Right)); }},
      {"window-menu",
       [&] { ASSERT_TRUE(h->click("winrow-local-main-1", ui::MouseButton::Right)); }},
      {"account-menu",
       [&] {
         // Signed in (the account's machines are out of reach here): the
         // sidebar shows the account's row.
         ASSERT_TRUE(base::write_file(share->home / "auth.json",
                                      nlohmann::json{{"accessToken", "a"},
                                                     {"refreshToken", "r"},
                                                     {"expiresAt", core::wall_ms() + 3 * 3600'000},
                                                     {"subject", "user-1"},
                                                     {"email", "ada@example.com"}}
                                          .dump(),
                                      0600));
         act([](Workspace& x, Workspace::Cx& c) {
           WorkspaceProbe::account(x).refresh_machines(c);
         });
         ASSERT_TRUE(until([&] { return h->find("account") != nullptr; }));
         ASSERT_TRUE(h->click("account"));
       }},
      // The lists and the pane's menu pick their row on Enter (the list keys).
      {"window-list",
       [&] {
         act([&](Workspace& x, Workspace::Cx& c) {
           WorkspaceProbe::strip(x).click_window_list(pane);
           c.notify();
         });
       },
       nullptr, false},
      {"tab-list",
       [&] {
         act([](Workspace& x, Workspace::Cx&) { WorkspaceProbe::strip(x).set_tab_list(true); });
       },
       nullptr, false},
      {"usage-popup",
       [&] { act([](Workspace& x, Workspace::Cx&) { WorkspaceProbe::open_usage_popup(x); }); }},
      {"info-card",
       [&] {
         act([](Workspace& x, Workspace::Cx&) { WorkspaceProbe::cards(x).show_info("A note"); });
       }},
      {"qr-card", [&] { ASSERT_TRUE(h->dispatch(ws::ShowQr{})); }},
      {"upgrade-card", [&] { offer_upgrade(); }, nullptr, false},
      {"rename-card",
       [&] {
         act([&](Workspace& x, Workspace::Cx& c) {
           WorkspaceProbe::cards(x).open_rename_card(WorkspaceProbe::cards_window(x), pane, 1, "w0",
                                                     c);
         });
       },
       [&] {
         const auto& card = WorkspaceProbe::cards(w()).rename();
         return text_of(card ? std::optional(card->input) : std::nullopt);
       },
       false},
      {"machine-rename-card",
       [&] {
         act([](Workspace& x, Workspace::Cx& c) {
           WorkspaceProbe::cards(x).open_machine_rename(WorkspaceProbe::cards_window(x), "lab",
                                                        "lab-box", c);
         });
       },
       [&] {
         const auto& card = WorkspaceProbe::cards(w()).machine_rename();
         return text_of(card ? std::optional(card->input) : std::nullopt);
       },
       false},
      // The pane bar's menu, which a bar too narrow for its buttons shows:
      // the pane beside two others in a small window, the keyboard its.
      {"pane-menu",
       [&] {
         std::string menu = fmt::format("pane-menu-{}", pane);
         window->resize({640, 400});
         ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
         ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
         // The first pane again, the next view after the last.
         ASSERT_TRUE(h->dispatch(ws::NextView{}));
         ASSERT_EQ(WorkspaceProbe::tab_list(w()).focused_pane()->id, pane);
         ASSERT_TRUE(until([&] { return h->find(menu) != nullptr; }));
         ASSERT_TRUE(h->click(menu));
       },
       nullptr, false},
      // Enter in the compose box is a new line of the draft; its text never
      // reaches the pane without a send.
      {"compose-card", [&] { ASSERT_TRUE(h->dispatch(ws::Compose{})); }, compose_text, false},
      // A snapshot of this machine found after the start: its question
      // waits for an answer, so Escape closes nothing and Enter restores.
      {"restore-card",
       [&] {
         act([](Workspace& x, Workspace::Cx& c) {
           records::PendingInfo snapshot;
           snapshot.id = "20260101-000000";
           snapshot.sessions = {"main", "alpha"};
           snapshot.windows = 3;
           snapshot.taken = snapshot.first = core::wall_ms() - 60'000;
           WorkspaceProbe::cards(x).show_restore_prompt(
               WorkspaceProbe::cards_window(x), RestorePrompt{std::move(snapshot), PromptHere{}},
               c);
         });
       },
       nullptr, false},
      // A file that is no project: the card says so (Enter is its OK).
      {"project-card",
       [&] {
         ui::answer_file_choices_with([&](const ui::FileChoice&) -> std::optional<ui::ChosenFiles> {
           return ui::ChosenFiles{shell_home / "notes.txt"};
         });
         ASSERT_TRUE(h->dispatch(ws::OpenProject{}));
       },
       nullptr, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    c.open();
    ASSERT_TRUE(until([&] { return holder() == c.name; })) << holder().value_or("(none)");
    std::string typed = fmt::format("leak{}", n);
    h->type(typed);
    if (c.enter_swallowed) h->key("enter");
    h->run_for(300ms);
    if (c.field) {
      // A rename field opens with its name selected: typing replaces it.
      EXPECT_EQ(c.field(), typed);
    }
    EXPECT_EQ(holder(), c.name) << "the keys left it open";
    ASSERT_TRUE(h->key("escape"));
    if (std::string_view(c.name) == "restore-card") {
      EXPECT_EQ(holder(), c.name) << "the question waits for its answer";
      // Answered: the snapshot is not the share's, which the card takes
      // as declined all the same.
      ASSERT_TRUE(h->click("restore-fresh"));
      ASSERT_TRUE(until([&] { return !WorkspaceProbe::cards(w()).restore(); }));
    }
    EXPECT_EQ(holder(), std::nullopt) << "Escape closes it";

    ASSERT_TRUE(pane_runs(fmt::format("echo ok-{}", n), fmt::format("ok-{}", n))) << screen(pane);
    EXPECT_EQ(screen(pane).find(typed), std::string::npos) << "typed text reached the pane";
  }
}

// The pane bar's list of windows and its menu move with the keys: Down and
// Up from the row they open on, Home and End, a name typed, and Enter picks
// the row as a click would.
TEST_F(KeyHolderWindow, TheWindowListAndThePaneMenuMoveWithTheKeys) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
  ui::testing::SavePngOnFailure png(*h, "list-keys");
  // The window the pane shows.
  auto active_window = [&] {
    for (const auto& win : tab0()->panes[0].windows)
      if (win.active) return win.name;
    return std::string();
  };
  auto lit = [&] { return WorkspaceProbe::strip(w()).list_highlight(); };
  act([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::strip(x).click_window_list(pane);
    c.notify();
  });
  ASSERT_TRUE(until([&] { return holder() == "window-list"; }));
  const auto& windows = tab0()->panes[0].windows;
  size_t current = 0;
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i].active) current = i;
  ASSERT_TRUE(h->key("down"));
  EXPECT_EQ(lit(), std::min(current + 1, windows.size() - 1)) << "from the current window";
  ASSERT_TRUE(h->key("end"));
  EXPECT_EQ(lit(), windows.size() - 1);
  ASSERT_TRUE(h->key("up"));
  EXPECT_EQ(lit(), windows.size() - 2);
  ASSERT_TRUE(h->key("home"));
  EXPECT_EQ(lit(), 0u);
  h->draw();
  auto* row = dynamic_cast<ui::Div*>(
      h->find(fmt::format("pane-window-list-item-{}-{}", pane, windows[0].index)));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->style.border_color, theme::app_palette(app).accent) << "the row is marked";
  h->type("w3");
  size_t w3 = 0;
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i].name == "w3") w3 = i;
  EXPECT_EQ(lit(), w3);
  // A window before it closes meanwhile: the light stays on w3's row.
  const int64_t w3_index = windows[w3].index;
  const size_t count = windows.size();
  share->tmux({"kill-window", "-t", "=main:w1"});
  ASSERT_TRUE(until([&] { return tab0()->panes[0].windows.size() == count - 1; }));
  h->draw();
  row = dynamic_cast<ui::Div*>(h->find(fmt::format("pane-window-list-item-{}-{}", pane, w3_index)));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->style.border_color, theme::app_palette(app).accent) << "w3's row is lit still";
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(until([&] { return active_window() == "w3"; })) << active_window();
  EXPECT_EQ(holder(), std::nullopt) << "picking closes the list";

  // The menu of a bar too narrow for its buttons: no row lit until a key.
  window->resize({640, 400});
  ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
  ASSERT_TRUE(h->dispatch(ws::SplitViewRight{}));
  // The first pane again, the next view after the last.
  ASSERT_TRUE(h->dispatch(ws::NextView{}));
  ASSERT_EQ(WorkspaceProbe::tab_list(w()).focused_pane()->id, pane);
  std::string menu = fmt::format("pane-menu-{}", pane);
  ASSERT_TRUE(until([&] { return h->find(menu) != nullptr; }));
  ASSERT_TRUE(h->click(menu));
  ASSERT_TRUE(until([&] { return holder() == "pane-menu"; }));
  EXPECT_EQ(lit(), std::nullopt);
  ASSERT_TRUE(h->key("down"));
  EXPECT_EQ(lit(), 0u);
  ASSERT_TRUE(h->key("down"));
  EXPECT_EQ(lit(), 1u);
  auto window_count = [&] {
    std::string list = share->tmux({"list-windows", "-t", "main", "-F", "#{window_id}"});
    return std::count(list.begin(), list.end(), '\n');
  };
  const auto before = window_count();
  h->type("ne");
  h->draw();
  auto* item = dynamic_cast<ui::Div*>(h->find(fmt::format("pane-menu-new-window-{}", pane)));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->style.border_color, theme::app_palette(app).accent) << "New window is lit";
  // An agent that starts in the session meanwhile adds a row above: the lit
  // row stays the one the keys chose, and Enter picks it.
  const std::string config = share->user_home / "claude-config";
  ASSERT_TRUE(base::make_dirs(config, 0700));
  share->tmux({"respawn-pane", "-k", "-t", "=main:w0",
               "exec env QV_BIN=" + base::testing::program("qv-dev") +
                   " QUORVEL_HOME=" + share->home.path() + " CLAUDE_CONFIG_DIR=" + config + " " +
                   base::testing::program("fakes/claude")});
  // (the bar is laid out again as the agent's buttons come, and the menu
  // shows in a frame where the bar is in its menu fit; the row's colour is
  // read in that frame, as the next one makes the rows anew)
  decltype(item->style.border_color) new_window_border{};
  ASSERT_TRUE(until([&] {
    h->draw();
    auto* row = dynamic_cast<ui::Div*>(h->find(fmt::format("pane-menu-new-window-{}", pane)));
    if (!row) return false;
    new_window_border = row->style.border_color;
    return h->find(fmt::format("pane-menu-chat-{}", pane)) != nullptr;
  })) << share->log();
  EXPECT_EQ(new_window_border, theme::app_palette(app).accent) << "New window is lit still";
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(until([&] { return window_count() == before + 1; })) << window_count();
  EXPECT_EQ(holder(), std::nullopt);
}

// A sidebar menu moves with the keys too: Down lights its first row, Enter
// picks it as a click does (a window row's "Rename window…" opens the
// rename card).
TEST_F(KeyHolderWindow, ASidebarMenuMovesWithTheKeys) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
  ui::testing::SavePngOnFailure png(*h, "sidebar-menu-keys");
  ASSERT_TRUE(h->click("winrow-local-main-1", ui::MouseButton::Right));
  ASSERT_TRUE(until([&] { return holder() == "window-menu"; }));
  EXPECT_EQ(WorkspaceProbe::sidebar(w()).menu_highlight(), std::nullopt);
  ASSERT_TRUE(h->key("end"));
  ASSERT_TRUE(h->key("home"));
  EXPECT_EQ(WorkspaceProbe::sidebar(w()).menu_highlight(), 0u);
  h->draw();
  auto* row = dynamic_cast<ui::Div*>(h->find("win-menu-rename"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->style.border_color, theme::app_palette(app).accent) << "the row is lit";
  ASSERT_TRUE(h->key("enter"));
  ASSERT_TRUE(until([&] { return holder() == "rename-card"; })) << holder().value_or("(none)");
  ASSERT_TRUE(h->key("escape"));
  EXPECT_EQ(holder(), std::nullopt);
}

// An update card that arrives while a window is being renamed leaves the
// rename its keyboard; Escape closes the rename, then the update card.
TEST_F(KeyHolderWindow, TheUpgradeCardLeavesAnOpenRenameItsKeyboard) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
  ui::testing::SavePngOnFailure png(*h, "key-holders-upgrade");
  act([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::cards(x).open_rename_card(WorkspaceProbe::cards_window(x), pane, 1, "w0", c);
  });
  ASSERT_TRUE(until([&] { return holder() == "rename-card"; }));
  h->type("logs");
  offer_upgrade();
  h->draw();
  EXPECT_EQ(holder(), "rename-card");
  h->type("-two");
  ASSERT_TRUE(WorkspaceProbe::cards(w()).rename());
  EXPECT_EQ(WorkspaceProbe::cards(w()).rename()->input.read(app).text(), "logs-two");
  ASSERT_TRUE(h->key("escape"));
  EXPECT_FALSE(WorkspaceProbe::cards(w()).rename()) << "Escape cancels the rename";
  EXPECT_EQ(holder(), "upgrade-card");
  h->type("x");
  ASSERT_TRUE(h->key("escape"));
  EXPECT_EQ(holder(), std::nullopt);
  EXPECT_FALSE(WorkspaceProbe::cards(w()).upgrade());
  ASSERT_TRUE(pane_runs("echo ok-$((1+1))", "ok-2")) << screen(pane);
  // The window kept its name: the rename was cancelled.
  EXPECT_NE(share->tmux({"list-windows", "-t", "main", "-F", "#{window_name}"}).find("w0"),
            std::string::npos);
}

}  // namespace
}  // namespace desktop::workspace
