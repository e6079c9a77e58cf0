// Doc tabs: a machine's vault page in a web view, falling back to this
// machine's vault shown natively when its page cannot be shown; a closed
// tab's page saves before its view goes.
#include <sys/stat.h>

#include "base/fs.h"
#include "base/log.h"
#include "desktop/core/account/control.h"
#include "desktop/core/share/api.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/window.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/vault/vault_view.h"
#include "desktop/workspace/doc_scope.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr std::string_view kLog = "quorvel_terminal::workspace";

using PageAnswer = base::Result<vault::VaultPage>;

// This machine's page: the share's address without its token, which the
// web view sends as a header to that address's origin only.
vault::VaultWeb::PageTask local_vault_page_task(const LocalShareState& state,
                                                const std::string& scope, bool dark, ui::App& app) {
  auto [tx, rx] = ui::oneshot<PageAnswer>(app.foreground());
  const auto* found = std::get_if<ShareFound>(&state);
  if (!found) {
    tx.send(std::unexpected(base::Error("qv is not running on this machine")));
    return std::move(rx);
  }
  core::ShareClient client = core::loopback_client(found->share.record);
  vault::VaultPage page;
  page.url = core::vault_page_url(client.base, std::nullopt,
                                  scope.empty() ? std::nullopt : std::optional(scope), dark);
  if (!client.auth.text.empty()) page.token = client.auth.text;
  tx.send(std::move(page));
  return std::move(rx);
}

// Another machine's page, opened through the account.
vault::VaultWeb::PageTask remote_vault_page_task(const std::string& slug, const std::string& scope,
                                                 bool dark, ui::App& app) {
  auto [tx, rx] = ui::oneshot<PageAnswer>(app.foreground());
  auto sender = std::make_shared<ui::Sender<PageAnswer>>(std::move(tx));
  core::open_remote_vault_page(slug, scope, dark)
      .deliver(*app.foreground(), [sender](base::Result<std::string> url) {
        if (!url) {
          sender->send(std::unexpected(url.error()));
          return;
        }
        sender->send(vault::VaultPage{std::move(*url), std::nullopt});
      });
  return std::move(rx);
}

// The share keeps this machine's vault index here once it has read it.
bool machine_vault_index_held() {
  struct stat st {};
  return ::stat(base::join(vault::machine_vault_dir(), ".qv/index.json").c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace

bool Workspace::serves_vault_page(const SavedTarget& target) const {
  // A share whose documents are not in its vault yet keeps them flat: the
  // documents view shows them, the vault page would not.
  if (!is_local(target)) {
    auto known = known_version(target);
    return known && known->vault != 0 && known->vaultReady;
  }
  if (const auto* found = std::get_if<ShareFound>(&local_share))
    return found->share.version.vault != 0 && found->share.version.vaultReady;
  return machine_vault_index_held();
}

void Workspace::show_docs(const SavedTarget& target, Cx& cx) {
  if (serves_vault_page(target))
    open_doc_tab(target, "", cx);
  else
    open_docs(target, cx);
}

std::optional<Tab> Workspace::make_doc_tab(const kinds::Doc& key, Cx& cx) {
  ui::Window* win = live_window(cx.app());
  if (!win) return std::nullopt;
  bool dark = theme::app_palette(cx.app()).dark;
  Tab tab;
  tab.key = key;
  std::optional<vault::VaultWeb::PageTask> page;
  if (is_local(key.target)) {
    const auto* found = std::get_if<ShareFound>(&local_share);
    if (found && found->share.version.vault != 0) {
      page = local_vault_page_task(local_share, key.scope, dark, cx.app());
    } else if (machine_vault_index_held()) {
      auto folder = doc_scope_folder(vault::machine_vault_dir(), key.scope);
      if (!folder) return std::nullopt;
      tab.vault_view = vault::VaultView::make(*win, cx.app(), *folder);
      return tab;
    }
  } else {
    auto known = known_version(key.target);
    if (known && known->vault != 0)
      page = remote_vault_page_task(std::get<RemoteTarget>(key.target).slug, key.scope, dark,
                                    cx.app());
  }
  if (!page) return std::nullopt;
  auto view = vault::VaultWeb::make(*win, cx.app(), std::move(*page), options.vault_web_timing);
  TabKind kept = key;
  ui::EntityId id = view.id();
  subscriptions.push_back(cx.subscribe<vault::VaultWebEvent>(
      view, [kept, id](Workspace& w, const vault::VaultWebEvent& e, Cx& c) {
        w.on_vault_web_event(kept, id, e, c);
      }));
  tab.vault_web = view;
  return tab;
}

void Workspace::open_doc_tab(const SavedTarget& target, const std::string& scope, Cx& cx) {
  kinds::Doc key{target, scope};
  for (size_t i = 0; i < tabs.size(); ++i)
    if (view_target_eq(tabs[i].key, key)) {
      activate_tab(i, cx);
      return;
    }
  auto tab = make_doc_tab(key, cx);
  if (!tab) return;
  tabs.push_back(std::move(*tab));
  activate_tab(tabs.size() - 1, cx);
}

void Workspace::on_vault_web_event(const TabKind& kept, ui::EntityId view,
                                   const vault::VaultWebEvent& event, Cx& cx) {
  if (event.kind != vault::VaultWebEvent::Kind::Failed) return;
  auto it = std::find_if(tabs.begin(), tabs.end(),
                         [&](const Tab& t) { return view_target_eq(t.key, kept); });
  // The tab must still show that page: a closed tab's page that fails
  // while saving leaves a reopened tab of the same scope alone.
  if (it == tabs.end() || !it->vault_web || it->vault_web->id() != view) return;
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
  it->vault_web.reset();
  it->vault_view = vault::VaultView::make(*win, cx.app(), *folder);
  // The tab says why it is not the page.
  it->vault_view->update(cx.app(), [&](vault::VaultView& v, vault::VaultView::Cx& vc) {
    v.set_notice("The vault page did not open (" + event.message +
                     "); this is the vault without its plug-ins.",
                 vc);
  });
  cx.notify();
}

void Workspace::release_vault_web(ui::Entity<vault::VaultWeb> view, Cx& cx) {
  auto id = view.id();
  auto sub = cx.subscribe<vault::VaultWebEvent>(
      view, [id](Workspace& w, const vault::VaultWebEvent&, Cx&) {
        // Released, or failed on the way: the view may go.
        std::erase_if(w.releasing_vault_webs, [id](const auto& r) { return r.first.id() == id; });
      });
  releasing_vault_webs.emplace_back(view, std::move(sub));
  view.update(cx.app(), [](vault::VaultWeb& v, vault::VaultWeb::Cx& vc) {
    v.set_web_view_visible(false);
    v.request_vault_flush(vault::FlushReason::Release, vc);
  });
}

void Workspace::show_active_vault_web(Cx& cx) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].vault_web) {
      bool shown = active == i;
      tabs[i].vault_web->update(cx.app(), [shown](vault::VaultWeb& v, vault::VaultWeb::Cx&) {
        v.set_web_view_visible(shown);
      });
    }
}

}  // namespace desktop::workspace
