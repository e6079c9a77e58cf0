// The account state the windows publish for the menus: the empty value
// before any, the sign-in state it reads as, and a publish that changes
// nothing telling no one.
#include "desktop/workspace/account_menu.h"

#include <gtest/gtest.h>

#include "desktop/ui/app.h"

namespace desktop::workspace {
namespace {

TEST(AccountMenu, SnapshotsSignInStatesAndPublishing) {
  ui::App app;
  AccountMenuState empty = account_state_snapshot(app);
  EXPECT_EQ(empty, AccountMenuState{});
  EXPECT_EQ(sign_in_state(empty), SignInState::SignedOut);
  EXPECT_FALSE(app.has_global<AccountMenuState>()) << "a snapshot creates nothing";

  int told = 0;
  auto sub = app.observe_global<AccountMenuState>([&](ui::App&) { ++told; });
  AccountMenuState in;
  in.account = std::make_pair(std::string("Ann"), std::string("ann@example.org"));
  in.machines = {{"box", "Box", std::nullopt}, {"den", "den", std::string("offline")}};
  EXPECT_EQ(sign_in_state(in), SignInState::SignedIn);
  EXPECT_TRUE(publish_account_state(app, in));
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(publish_account_state(app, in)) << "an equal state";
  EXPECT_EQ(told, 1);
  EXPECT_EQ(account_state_snapshot(app), in);

  // A code reads as signing in, even with an account.
  in.code = "ABCD-EFGH";
  EXPECT_EQ(sign_in_state(in), SignInState::SigningIn);
  EXPECT_TRUE(publish_account_state(app, in));
  EXPECT_EQ(told, 2);
  // One field differs: a new value.
  in.code.reset();
  in.machines[1].detail.reset();
  EXPECT_TRUE(publish_account_state(app, in));
  EXPECT_EQ(account_state_snapshot(app).machines[1].detail, std::nullopt);
  EXPECT_EQ(told, 3);
}

}  // namespace
}  // namespace desktop::workspace
