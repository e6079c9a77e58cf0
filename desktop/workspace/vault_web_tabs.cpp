// Doc tabs: a machine's vault page in a web view, falling back to this
// machine's vault shown natively when its page cannot be shown; a closed
// tab's page saves before its view goes. Whether a machine serves its page
// is the machines' part's answer (the machines' versions are its).
#include "base/log.h"
#include "desktop/ui/window.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/vault/tab.h"
#include "desktop/workspace/doc_scope.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr std::string_view kLog = "quorvel_terminal::workspace";

}  // namespace

void ViewTabs::show_docs(ViewTabsHost& host, const SavedTarget& target) {
  if (host.serves_vault_page(target))
    open_doc_tab(host, target, "");
  else
    open_docs(host, target);
}

void ViewTabs::open_doc_tab(ViewTabsHost& host, const SavedTarget& target,
                            const std::string& scope) {
  open_view_tab(host, kinds::Doc{target, scope});
}

void ViewTabs::on_vault_web_event(ViewTabsHost& host, const TabKind& kept, ui::EntityId view,
                                  const vault::VaultWebEvent& event) {
  if (event.kind != vault::VaultWebEvent::Kind::Failed) return;
  auto i = tab_of(host, kept);
  // The tab must still show that page: a closed tab's page that fails
  // while saving leaves a reopened tab of the same scope alone.
  Tab* tab = i ? &host.tabs()[*i] : nullptr;
  const auto* web = tab ? content_as<vault::VaultWebTab>(*tab) : nullptr;
  if (!web || web->view_id() != view) return;
  const auto* doc = std::get_if<kinds::Doc>(&kept);
  if (!doc || !is_local(doc->target)) return;
  base::log::warn(kLog,
                  "doc {}: the page did not open ({}); showing the native view, without plugins",
                  doc->scope, event.message);
  ui::Window* win = host.window();
  if (!win) return;
  // A scope that leaves the vault opens nothing: the page's message stays.
  auto folder = doc_scope_folder(vault::machine_vault_dir(), doc->scope);
  if (!folder) return;
  auto native = vault::VaultTab::make(*win, host.app(), *folder);
  tab->content = native;
  // The tab says why it is not the page.
  native->set_notice(host.app(), "The vault page did not open (" + event.message +
                                     "); this is the vault without its plug-ins.");
  host.notify();
}

void ViewTabs::release_vault_web(ViewTabsHost& host, std::shared_ptr<vault::VaultWebTab> page) {
  auto id = page->view_id();
  auto sub = host.app().subscribe(
      id, std::type_index(typeid(vault::VaultWebEvent)), [id, road = host.road()](const void*) {
        // Released, or failed on the way: the view may go.
        road([id](ViewTabs& v, ViewTabsHost&) {
          std::erase_if(v.releasing_vault_webs_,
                        [id](const auto& r) { return r.first->view_id() == id; });
        });
      });
  auto view = page->view;
  releasing_vault_webs_.emplace_back(std::move(page), std::move(sub));
  vault::release_vault_page(view, host.app());
}

}  // namespace desktop::workspace
