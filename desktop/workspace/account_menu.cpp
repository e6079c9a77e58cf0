/*
 * Holds the account state as one global of the app, replaced whole on publishing and copied out on
 * reading.
 */
#include "desktop/workspace/account_menu.h"

#include "desktop/ui/app.h"

namespace desktop::workspace {

SignInState sign_in_state(const AccountMenuState& s) {
  // Comes first, so a code that waits for approval wins even when an account is present.
  if (s.code) return SignInState::SigningIn;
  if (!s.account) return SignInState::SignedOut;
  return SignInState::SignedIn;
}

AccountMenuState account_state_snapshot(ui::App& app) {
  if (const auto* s = app.try_global<AccountMenuState>()) return *s;
  return {};
}

bool publish_account_state(ui::App& app, AccountMenuState state) {
  // Windows publish as they draw, so storing an equal value would tell the observers again at each
  // draw.
  if (const auto* s = app.try_global<AccountMenuState>(); s && *s == state) return false;
  app.set_global(std::move(state));
  return true;
}

}  // namespace desktop::workspace
