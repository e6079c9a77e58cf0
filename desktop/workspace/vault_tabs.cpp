// Vault tabs: a folder of notes opened from the File menu, a recent vault or
// the saved tabs, one tab per folder.
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/window.h"
#include "desktop/vault/tab.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void Workspace::open_vault(const std::string& folder, Cx& cx) {
  for (size_t i = 0; i < tabs.size(); ++i) {
    const auto* k = std::get_if<kinds::Vault>(&*tabs[i].key);
    if (k && !k->folder.empty() && folder_parts_equal(k->folder, folder)) {
      activate_tab(i, cx);
      return;
    }
  }
  ui::Window* win = live_window(cx.app());
  if (!win) return;
  Tab tab;
  tab.key = kinds::Vault{folder};
  tab.content = vault::VaultTab::make(*win, cx.app(), folder);
  tabs.push_back(std::move(tab));
  activate_tab(tabs.size() - 1, cx);
}

void Workspace::choose_vault_folder(Cx& cx) {
  auto answer = ui::choose_files(
      cx.app(), {.files_only = false, .multiple = false, .confirm_label = "Open as vault"});
  vault_choice =
      cx.await(std::move(answer), [](Workspace& w, std::optional<ui::ChosenFiles> chosen, Cx& c) {
        if (chosen && !chosen->empty()) w.open_vault(chosen->front(), c);
      });
}

}  // namespace desktop::workspace
