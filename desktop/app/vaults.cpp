/*
 * Connects the stored recent vaults to the File menu. Each change copies the folder list into
 * MenuSources before the menus are rebuilt, because the rebuild reads that copy.
 */
#include "desktop/app/vaults.h"

#include "desktop/app/menus.h"
#include "desktop/theme/actions.h"
#include "desktop/vault/recent_vaults.h"

namespace desktop::app {

namespace {

void sync_menu_source(ui::App& app) {
  if (!app.has_global<MenuSources>()) app.set_global(MenuSources{});
  // Built afresh each time, so forgotten folders drop out, and a missing RecentVaults global
  // leaves the menu's list empty.
  std::vector<RecentVault> list;
  if (const auto* r = app.try_global<vault::RecentVaults>()) {
    for (const std::string& f : r->folders) list.push_back({f, false});
  }
  app.global<MenuSources>().recent_vaults = std::move(list);
}

}  // namespace

void start_recent_vaults(ui::App& app) {
  vault::load_recent_vaults(app);
  sync_menu_source(app);
  app.set_global(vault::RecentVaultsChanged{[](ui::App& a) {
    sync_menu_source(a);
    refresh_app_menus(a);
  }});
  app.on_action<theme::vault_view::ForgetVault>(
      [](const theme::vault_view::ForgetVault& f, ui::App& a) {
        vault::forget_recent_vault(f.folder.string(), a);
      });
}

}  // namespace desktop::app
