// The application menu bar: mostly fixed, with the File menu following the
// projects state and the recent vaults, and the Account menu following the
// sign-in state and the account's machines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/menu.h"
#include "desktop/workspace/account_menu.h"

namespace desktop::ui {
class App;
}

namespace desktop::app {

struct MachineEntry {
  std::string key;
  std::string name;
  std::optional<std::string> detail;
};

struct AccountState {
  std::optional<std::string> pending_code;
  std::optional<std::pair<std::string, std::string>> signed_in;
  std::optional<MachineEntry> this_machine;
  std::vector<MachineEntry> others;
  bool offline = false;
  std::optional<std::string> note;
};

struct RecentVault {
  std::filesystem::path folder;
  bool flag = false;
};

struct MenuState {
  std::optional<std::string> projects_reason;
  std::vector<RecentVault> recent_vaults;
  AccountState account;
};

// Where refresh_app_menus reads the state; a global the program's
// subsystems fill as they come (the defaults are: projects still looking
// for qv, no recent vaults, signed out).
struct MenuSources {
  std::optional<std::string> projects_reason = std::string("Looking for qv\u2026");
  std::vector<RecentVault> recent_vaults;
};

std::string machine_label(const MachineEntry& m);
std::string account_label(const std::pair<std::string, std::string>& a);
// "signed out; here: -; others: []" and so on.
std::string account_log_argument(const AccountState& a);
std::vector<ui::Menu> build_menu_bar(const MenuState& state);
// The account as the windows published it, in the menus' terms.
AccountState account_state_of(const workspace::AccountMenuState& s);
// Reads the sources, logs "menus: account {}" and installs the bar.
void refresh_app_menus(ui::App& app);

}  // namespace desktop::app
