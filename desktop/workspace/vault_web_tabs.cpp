// Doc tabs: a machine's vault page in a web view, falling back to this
// machine's vault shown natively when its page cannot be shown; a closed
// tab's page saves before its view goes.
#include "base/log.h"
#include "desktop/ui/window.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/vault/tab.h"
#include "desktop/workspace/doc_scope.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr std::string_view kLog = "quorvel_terminal::workspace";

}  // namespace

bool Workspace::serves_vault_page(const SavedTarget& target) const {
  // A share whose documents are not in its vault yet keeps them flat: the
  // documents view shows them, the vault page would not.
  // Another machine's version is read again each minute; a read that is
  // due, slow or failed changes nothing shown until one answers.
  if (!is_local(target)) {
    const auto* known = machine_states.last_version(target);
    return known && known->vault != 0 && known->vaultReady;
  }
  if (const auto* found = std::get_if<ShareFound>(&local_share))
    return found->share.version.vault != 0 && found->share.version.vaultReady;
  return vault::machine_vault_index_held();
}

void Workspace::show_docs(const SavedTarget& target, Cx& cx) {
  if (serves_vault_page(target))
    open_doc_tab(target, "", cx);
  else
    open_docs(target, cx);
}

void Workspace::open_doc_tab(const SavedTarget& target, const std::string& scope, Cx& cx) {
  kinds::Doc key{target, scope};
  for (size_t i = 0; i < tabs.size(); ++i)
    if (view_target_eq(tabs[i].key, key)) {
      activate_tab(i, cx);
      return;
    }
  add_view_tab(key, {}, cx);
}

void Workspace::on_vault_web_event(const TabKind& kept, ui::EntityId view,
                                   const vault::VaultWebEvent& event, Cx& cx) {
  if (event.kind != vault::VaultWebEvent::Kind::Failed) return;
  auto it = std::find_if(tabs.begin(), tabs.end(),
                         [&](const Tab& t) { return view_target_eq(t.key, kept); });
  // The tab must still show that page: a closed tab's page that fails
  // while saving leaves a reopened tab of the same scope alone.
  const auto* web = it == tabs.end() ? nullptr : content_as<vault::VaultWebTab>(*it);
  if (!web || web->view_id() != view) return;
  const auto* doc = std::get_if<kinds::Doc>(&kept);
  if (!doc || !is_local(doc->target)) return;
  base::log::warn(kLog,
                  "doc {}: the page did not open ({}); showing the native view, without plugins",
                  doc->scope, event.message);
  ui::Window* win = live_window(cx.app());
  if (!win) return;
  // A scope that leaves the vault opens nothing: the page's message stays.
  auto folder = doc_scope_folder(vault::machine_vault_dir(), doc->scope);
  if (!folder) return;
  auto native = vault::VaultTab::make(*win, cx.app(), *folder);
  it->content = native;
  // The tab says why it is not the page.
  native->set_notice(cx.app(), "The vault page did not open (" + event.message +
                                   "); this is the vault without its plug-ins.");
  cx.notify();
}

void Workspace::release_vault_web(std::shared_ptr<vault::VaultWebTab> page, Cx& cx) {
  auto id = page->view_id();
  auto sub = cx.subscribe<vault::VaultWebEvent>(id, [id](Workspace& w, const vault::VaultWebEvent&,
                                                         Cx&) {
    // Released, or failed on the way: the view may go.
    std::erase_if(w.releasing_vault_webs, [id](const auto& r) { return r.first->view_id() == id; });
  });
  auto view = page->view;
  releasing_vault_webs.emplace_back(std::move(page), std::move(sub));
  vault::release_vault_page(view, cx.app());
}

void Workspace::show_active_vault_web(Cx& cx) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].content) tabs[i].content->set_shown(cx.app(), active == i);
}

}  // namespace desktop::workspace
