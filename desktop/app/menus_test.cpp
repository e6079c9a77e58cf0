/*
 * Checks that the menu bar is a plain function of a MenuState: the tests fill a state, build the
 * bar and compare labels, actions and the account log text. The first test changes one state step
 * by step and rebuilds the bar after each change, since an earlier bar does not follow the state.
 * The second gathers action names from the keymap and from two bars, then holds them against the
 * action registry. Menus are picked by position: 1 is File and 6 is Account.
 */
#include "desktop/app/menus.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/theme/actions.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/app.h"
#include "desktop/ui/kit.h"

namespace desktop::app {
namespace {

std::vector<std::string> labels(const std::vector<ui::MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(i.kind == ui::MenuItem::Kind::Separator ? "-" : i.label);
  return out;
}
// Searches one level only and returns the first match, or null. The pointer refers into the given
// menu, so it is good only until that bar is rebuilt.
const ui::MenuItem* sub(const ui::Menu& m, const std::string& label) {
  for (const auto& i : m.items)
    if (i.label == label) return &i;
  return nullptr;
}

TEST(Menus, StateShapesTheFileAndAccountMenus) {
  MenuState s;
  auto bar = build_menu_bar(s);
  // Fatal, because the checks below index the bar up to 6.
  ASSERT_EQ(bar.size(), 8u);
  EXPECT_EQ(labels(bar[1].items),
            (std::vector<std::string>{"Open Project\u2026", "-", "Save Project\u2026",
                                      "Archive Project\u2026", "-", "Open Vault\u2026"}));
  EXPECT_EQ(labels(sub(bar[6], "Machines")->items),
            std::vector<std::string>{"Sign in to see your other machines."});
  EXPECT_EQ(account_log_argument(s.account), "signed out; here: -; others: []");
  EXPECT_EQ(bar[6].items.front().label, "Sign In\u2026");

  s.projects_reason = "Looking for qv\u2026";
  s.recent_vaults = {{"/home/me/notes", false}, {"/srv/team", true}};
  s.account.signed_in = std::make_pair(std::string("Ann"), std::string("ann@example.org"));
  bar = build_menu_bar(s);
  auto file = labels(bar[1].items);
  // Index 5 held "Open Vault…" in the first bar; with a reason set, the reason stands there.
  EXPECT_EQ(file[5], "Looking for qv\u2026");
  EXPECT_EQ(file.back(), "Remove Vault from List");
  EXPECT_EQ(labels(sub(bar[1], "Open Recent Vault")->items),
            (std::vector<std::string>{"notes", "team"}));
  // Two rows come before the vaults in this submenu, so the first vault is at index 2. Its action
  // carries the whole path, while the recent list shows just "notes".
  EXPECT_TRUE(sub(bar[1], "Remove Vault from List")
                  ->items[2]
                  .action->equals(theme::vault_view::ForgetVault("/home/me/notes")));
  EXPECT_EQ(bar[6].items.front().label, "Ann (ann@example.org)");
  EXPECT_EQ(labels(sub(bar[6], "Machines")->items),
            (std::vector<std::string>{
                "Other Machines", "No other machines on this account. Run `qv login` on one."}));
  EXPECT_EQ(bar[6].items.back().label, "Sign Out\u2026");

  s.account.note = "rate limited";
  s.account.this_machine = MachineEntry{"local", "desk", std::string("Linux")};
  s.account.others = {{"lap", "laptop", std::nullopt}};
  bar = build_menu_bar(s);
  EXPECT_EQ(labels(sub(bar[6], "Machines")->items),
            (std::vector<std::string>{"desk \u2014 Linux", "-", "Other Machines", "laptop", "-",
                                      "rate limited"}));
  EXPECT_EQ(account_log_argument(s.account),
            "signed in; here: desk \u2014 Linux; others: [laptop]; note: rate limited");

  // The account is still signed in here, so this also shows that a pending code takes precedence
  // over the account's name and the sign-out row.
  s.account.pending_code = "ABCD-1234";
  bar = build_menu_bar(s);
  EXPECT_EQ(bar[6].items.front().label, "Approve ABCD-1234 in your browser");
  EXPECT_NE(bar[6].items.back().label, "Sign Out\u2026");
}

// Every action of the program is reached by a key or by a menu item, with
// the menus in their states: signed out while qv is looked for, and signed
// in with a vault, this machine and another. Two are made by nothing of the
// program (their views answer them when they are dispatched); they stay
// without a key or a menu.
TEST(Menus, EveryActionHasAKeyOrAMenu) {
  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  std::set<std::string> reached;
  for (size_t i = 0; i < app.keymap().size(); ++i)
    reached.emplace(app.keymap().at(i).action->name());
  MenuState full;
  full.projects_reason.reset();
  full.recent_vaults = {{"/home/me/notes", false}};
  full.account.signed_in = std::make_pair(std::string("Ann"), std::string("ann@example.org"));
  full.account.this_machine = MachineEntry{"local", "desk", std::nullopt};
  full.account.others = {{"lap", "laptop", std::nullopt}};
  // The lambda receives itself as an argument in order to recurse, and needs the written return
  // type because it calls itself before one could be deduced. Submenus are entered whether or not
  // their parent has an action.
  auto walk = [&](auto&& self, const std::vector<ui::MenuItem>& items) -> void {
    for (const auto& i : items) {
      if (i.action) reached.emplace(i.action->name());
      self(self, i.items);
    }
  };
  MenuState waiting;
  waiting.projects_reason = "Looking for qv\u2026";
  // Both states are needed: "Sign In…" heads the signed-out menu, while "Sign Out…" ends the
  // signed-in one.
  for (const MenuState& s : {waiting, full})
    for (const auto& m : build_menu_bar(s)) walk(walk, m.items);
  const std::set<std::string> made_by_nothing = {"terminal::ClearSelection",
                                                 "vault_view::DailyNote"};
  theme::link_action_catalogue();
  ui::ActionRegistry r;
  r.fill_from_static_list();
  for (auto name : r.names())
    for (const char* ns :
         {"workspace::", "app::", "terminal::", "docs::", "compose::", "graph::", "vault_view::"}) {
      if (name.starts_with(ns)) {
        // The check works both ways: an ordinary action must be reached, and an exempt one must
        // not. Binding a key to terminal::ClearSelection gives true against false and fails until
        // its name leaves the set.
        EXPECT_EQ(reached.contains(std::string(name)), !made_by_nothing.contains(std::string(name)))
            << name;
      }
    }
}

}  // namespace
}  // namespace desktop::app
