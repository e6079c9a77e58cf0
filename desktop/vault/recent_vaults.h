// The vault folders the user opened, most recent first, at most 10: an app
// global mirrored in the file "vaults" of the desktop folder (one path a
// line, "\n" between, none after the last). This machine's own vault is
// never listed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/app.h"

namespace desktop::vault {

inline constexpr size_t kRecentVaultsMax = 10;

struct RecentVaults {
  std::vector<std::string> folders;
};

// Told after the list changed (the app rebuilds its menus).
struct RecentVaultsChanged {
  std::function<void(ui::App&)> run;
};

std::string recent_vaults_path();
// <home>/vault/machine.
std::string machine_vault_dir();
std::vector<std::string> read_recent_vault_lines(std::string_view text);
// Existing folders (links followed) that are not `machine_vault`.
std::vector<std::string> recent_vault_entries(const std::vector<std::string>& paths,
                                              std::string_view machine_vault);
// Best effort: the folder is made, failures are ignored.
void write_recent_vaults(const std::string& file, const std::vector<std::string>& folders);
// Equal as paths, or equal once both are made canonical.
bool same_folder(std::string_view a, std::string_view b);

// Reads the file, drops what no longer exists (rewriting the file then) and
// sets the global.
void load_recent_vaults(ui::App& app);
// Sets the global; when it changed, rewrites the file and tells the hook.
void set_recent_vaults(std::vector<std::string> folders, ui::App& app);
// An opened vault goes first (not this machine's own).
void remember_recent_vault(const std::string& folder, ui::App& app);
void forget_recent_vault(const std::string& folder, ui::App& app);

}  // namespace desktop::vault
