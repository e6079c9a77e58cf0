// Every list, menu, popup and card of a real window against a real share,
// over a pane whose shell would show any key that leaked: while one is
// open it takes every key (text typed goes into its field or nowhere),
// Escape closes it and goes nowhere else, and the pane's next command runs
// exactly as typed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/ui/text_input.h"
#include "desktop/workspace/window_fixture.h"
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
  void TearDown() override { close_window(); }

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
    auto name = w().keyboard_holder(*window, app);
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
  const Case cases[] = {
      {"window-list",
       [&] { act([&](Workspace& x, Workspace::Cx& c) { x.toggle_window_list(pane, c); }); }},
      {"tab-list",
       [&] { act([](Workspace& x, Workspace::Cx&) { WorkspaceProbe::tab_list_open(x) = true; }); }},
      {"usage-popup",
       [&] {
         act([](Workspace& x, Workspace::Cx&) { WorkspaceProbe::usage_popup_open(x) = true; });
       }},
      {"info-card",
       [&] { act([](Workspace& x, Workspace::Cx&) { WorkspaceProbe::info_card(x) = "A note"; }); }},
      {"qr-card", [&] { ASSERT_TRUE(h->dispatch(ws::ShowQr{})); }},
      {"upgrade-card", [&] { offer_upgrade(); }, nullptr, false},
      {"rename-card",
       [&] { act([&](Workspace& x, Workspace::Cx& c) { x.open_rename_card(pane, 1, "w0", c); }); },
       [&] {
         const auto& card = WorkspaceProbe::rename_card(w());
         return text_of(card ? std::optional(card->input) : std::nullopt);
       },
       false},
      {"machine-rename-card",
       [&] {
         act([](Workspace& x, Workspace::Cx& c) { x.open_machine_rename("lab", "lab-box", c); });
       },
       [&] {
         const auto& card = WorkspaceProbe::machine_rename(w());
         return text_of(card ? std::optional(card->input) : std::nullopt);
       },
       false},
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
    EXPECT_EQ(holder(), std::nullopt) << "Escape closes it";
    ASSERT_TRUE(pane_runs(fmt::format("echo ok-{}", n), fmt::format("ok-{}", n))) << screen(pane);
    EXPECT_EQ(screen(pane).find(typed), std::string::npos) << "typed text reached the pane";
  }
}

// An update card that arrives while a window is being renamed leaves the
// rename its keyboard; Escape closes the rename, then the update card.
TEST_F(KeyHolderWindow, TheUpgradeCardLeavesAnOpenRenameItsKeyboard) {
  ASSERT_NO_FATAL_FAILURE(open_on_share());
  ui::testing::SavePngOnFailure png(*h, "key-holders-upgrade");
  act([&](Workspace& x, Workspace::Cx& c) { x.open_rename_card(pane, 1, "w0", c); });
  ASSERT_TRUE(until([&] { return holder() == "rename-card"; }));
  h->type("logs");
  offer_upgrade();
  h->draw();
  EXPECT_EQ(holder(), "rename-card");
  h->type("-two");
  ASSERT_TRUE(WorkspaceProbe::rename_card(w()));
  EXPECT_EQ(WorkspaceProbe::rename_card(w())->input.read(app).text(), "logs-two");
  ASSERT_TRUE(h->key("escape"));
  EXPECT_FALSE(WorkspaceProbe::rename_card(w())) << "Escape cancels the rename";
  EXPECT_EQ(holder(), "upgrade-card");
  h->type("x");
  ASSERT_TRUE(h->key("escape"));
  EXPECT_EQ(holder(), std::nullopt);
  EXPECT_FALSE(WorkspaceProbe::upgrade_card(w()));
  ASSERT_TRUE(pane_runs("echo ok-$((1+1))", "ok-2")) << screen(pane);
  // The window kept its name: the rename was cancelled.
  EXPECT_NE(share->tmux({"list-windows", "-t", "main", "-F", "#{window_name}"}).find("w0"),
            std::string::npos);
}

}  // namespace
}  // namespace desktop::workspace
