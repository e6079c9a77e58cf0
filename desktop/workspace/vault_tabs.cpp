// Vault tabs: a folder of notes opened from the File menu, a recent vault or
// the saved tabs, one tab per folder.
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/window.h"
#include "desktop/vault/tab.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void ViewTabs::open_vault(ViewTabsHost& host, const std::string& folder) {
  auto tabs = host.tabs();
  for (size_t i = 0; i < tabs.size(); ++i) {
    const auto* k = std::get_if<kinds::Vault>(&*tabs[i].key);
    if (k && !k->folder.empty() && folder_parts_equal(k->folder, folder))
      return host.activate_tab(i);
  }
  ui::Window* win = host.window();
  if (!win) return;
  Tab tab;
  tab.key = kinds::Vault{folder};
  tab.content = vault::VaultTab::make(*win, host.app(), folder);
  host.add_tab(std::move(tab));
}

void ViewTabs::choose_vault_folder(ViewTabsHost& host) {
  auto answer = ui::choose_files(
      host.app(), {.files_only = false, .multiple = false, .confirm_label = "Open as vault"});
  // The chooser's answer comes on the UI thread; dropped once it is let go.
  auto alive = std::make_shared<bool>(true);
  std::move(answer).then(
      [alive, road = host.road()](std::optional<ui::ChosenFiles> chosen) mutable {
        if (!*alive) return;
        *alive = false;
        if (!chosen || chosen->empty()) return;
        road([folder = chosen->front()](ViewTabs& v, ViewTabsHost& h) { v.open_vault(h, folder); });
      });
  vault_choice_ = ui::Task(alive);
}

}  // namespace desktop::workspace
