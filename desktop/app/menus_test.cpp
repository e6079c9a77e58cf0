#include "desktop/app/menus.h"

#include <gtest/gtest.h>

#include "desktop/theme/actions.h"

namespace desktop::app {
namespace {

std::vector<std::string> labels(const std::vector<ui::MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(i.kind == ui::MenuItem::Kind::Separator ? "-" : i.label);
  return out;
}
const ui::MenuItem* sub(const ui::Menu& m, const std::string& label) {
  for (const auto& i : m.items)
    if (i.label == label) return &i;
  return nullptr;
}

TEST(Menus, StateShapesTheFileAndAccountMenus) {
  MenuState s;
  auto bar = build_menu_bar(s);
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
  EXPECT_EQ(file[5], "Looking for qv\u2026");
  EXPECT_EQ(file.back(), "Remove Vault from List");
  EXPECT_EQ(labels(sub(bar[1], "Open Recent Vault")->items),
            (std::vector<std::string>{"notes", "team"}));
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

  s.account.pending_code = "ABCD-1234";
  bar = build_menu_bar(s);
  EXPECT_EQ(bar[6].items.front().label, "Approve ABCD-1234 in your browser");
  EXPECT_NE(bar[6].items.back().label, "Sign Out\u2026");
}

}  // namespace
}  // namespace desktop::app
