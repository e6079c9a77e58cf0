// What the application's menus show of the account: one application-wide
// value that the windows publish as they draw and the menus read as a copy.
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace desktop::core {
struct LocalShare;
}
namespace desktop::ui {
class App;
}

namespace desktop::workspace {

struct AccountMenuMachine {
  std::string slug;
  std::string name;
  std::optional<std::string> detail;  // shown as "{name} — {detail}"
  friend bool operator==(const AccountMenuMachine&, const AccountMenuMachine&) = default;
};

struct AccountMenuState {
  std::vector<AccountMenuMachine> machines;
  // (name, email), each the sign-in's text when the profile lacks it.
  std::optional<std::pair<std::string, std::string>> account;
  // The code to approve while a sign-in waits for it.
  std::optional<std::string> code;
  std::optional<AccountMenuMachine> here;
  std::optional<std::string> note;
  bool offline = false;
  friend bool operator==(const AccountMenuState&, const AccountMenuState&) = default;
};

class WindowAccount;

// The window's account as the menus show it, with this machine (`here`:
// its share once found, named `here_name`) apart from the others
// (sidebar.cpp).
AccountMenuState account_menu_state(const WindowAccount& account, const core::LocalShare* here,
                                    const std::string& here_name);

enum class SignInState { SignedOut, SigningIn, SignedIn };
SignInState sign_in_state(const AccountMenuState& s);

// A copy of the published value; the empty value before any was published.
AccountMenuState account_state_snapshot(ui::App& app);
// Stores `state` when it differs from the published one (its observers are
// told); an equal one changes nothing. Whether it was stored.
bool publish_account_state(ui::App& app, AccountMenuState state);

}  // namespace desktop::workspace
