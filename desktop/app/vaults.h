// The recent vaults at start-up: the list read from its file, the File
// menu kept in step with it, and Remove Vault from List.
#pragma once

#include "desktop/ui/app.h"

namespace desktop::app {

// Loads the list, fills the menu's source with it, rebuilds the menus on
// every change and handles vault_view::ForgetVault.
void start_recent_vaults(ui::App& app);

}  // namespace desktop::app
