/*
 * Builds the vault's tabs: one kind shows a folder in a native view, the other a vault page in a
 * web view. VaultKind opens a folder directly, while DocKind chooses from its target and what the
 * host knows between a local page, a remote page and the native view. The page functions return a
 * task at once and answer it through a oneshot channel, with an address and perhaps a token, or
 * with an error. The web tab takes that task over and is tied to its events by its view id.
 */
#include "desktop/vault/tab.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "desktop/core/account/control.h"
#include "desktop/core/share/api.h"
#include "desktop/core/views/tab_host.h"
#include "desktop/records/agent_record.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/window.h"
#include "desktop/vault/doc_scope.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/vault/tab_kind.h"
#include "desktop/vault/vault_view.h"
#include "desktop/vault/vault_web.h"

namespace desktop::vault {

namespace {

using PageAnswer = base::Result<VaultPage>;

}  // namespace

std::shared_ptr<VaultTab> VaultTab::make(ui::Window& window, ui::App& app, std::string folder) {
  auto tab = std::make_shared<VaultTab>();
  tab->view = VaultView::make(window, app, std::move(folder));
  return tab;
}

void VaultTab::set_notice(ui::App& app, std::string notice) {
  view.update(app, [&](VaultView& v, VaultView::Cx& vc) { v.set_notice(std::move(notice), vc); });
}

ui::AnyElement VaultTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId VaultTab::view_id() const {
  return view.id();
}

std::shared_ptr<VaultWebTab> VaultWebTab::make(ui::Window& window, ui::App& app, VaultPageTask page,
                                               VaultWebTiming timing) {
  auto tab = std::make_shared<VaultWebTab>();
  tab->view = VaultWeb::make(window, app, std::move(page), std::move(timing));
  return tab;
}

ui::AnyElement VaultWebTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId VaultWebTab::view_id() const {
  return view.id();
}

std::optional<ui::FocusHandle> VaultWebTab::activation_focus(const ui::App& app) const {
  return view.read(app).focus_handle();
}

void VaultWebTab::set_shown(ui::App& app, bool shown) {
  view.update(app, [shown](VaultWeb& v, VaultWeb::Cx&) { v.set_web_view_visible(shown); });
}

void release_vault_page(const ui::Entity<VaultWeb>& view, ui::App& app) {
  view.update(app, [](VaultWeb& v, VaultWeb::Cx& vc) {
    // Hides the web view first, then asks the page to flush; the request only starts the flush,
    // with Release as its reason.
    v.set_web_view_visible(false);
    v.request_vault_flush(FlushReason::Release, vc);
  });
}

VaultPageTask local_vault_page(const records::AgentRecord* share, const std::string& scope,
                               bool dark, ui::App& app) {
  // The answer is sent before the function returns, so the task is already settled when the caller
  // gets it, for the missing share as well.
  auto [tx, rx] = ui::oneshot<PageAnswer>(app.foreground());
  if (!share) {
    tx.send(std::unexpected(base::Error("qv is not running on this machine")));
    return std::move(rx);
  }
  core::ShareClient client = core::loopback_client(*share);
  VaultPage page;
  page.url = core::vault_page_url(client.base, std::nullopt,
                                  scope.empty() ? std::nullopt : std::optional(scope), dark);
  // The token travels beside the address, not in it, and stays unset when the client has none.
  if (!client.auth.text.empty()) page.token = client.auth.text;
  tx.send(std::move(page));
  // rx is a structured binding, which a return statement does not move from by itself, so the move
  // has to be spelled out.
  return std::move(rx);
}

VaultPageTask remote_vault_page(const std::string& slug, const std::string& scope, bool dark,
                                ui::App& app) {
  auto [tx, rx] = ui::oneshot<PageAnswer>(app.foreground());
  // The callback shares ownership of the sender, which lets the answer arrive after this function
  // has returned.
  auto sender = std::make_shared<ui::Sender<PageAnswer>>(std::move(tx));
  core::open_remote_vault_page(slug, scope, dark)
      .deliver(*app.foreground(), [sender](base::Result<std::string> url) {
        if (!url) {
          sender->send(std::unexpected(url.error()));
          return;
        }
        sender->send(VaultPage{std::move(*url), std::nullopt});
      });
  return std::move(rx);
}

bool machine_vault_index_held() {
  struct stat st {};
  // A missing file, a failed stat or a folder of that name all count as not held. The disk is
  // asked on each call.
  return ::stat(base::join(machine_vault_dir(), ".qv/index.json").c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

std::optional<ui::MadeTab> VaultKind::make(const Key& k, const records::TabFacts&,
                                           core::TabHost& host) {
  ui::Window* win = host.window();
  if (!win || k.folder.empty()) return std::nullopt;
  return ui::MadeTab{VaultTab::make(*win, host.app(), k.folder), {}};
}

std::optional<ui::MadeTab> DocKind::make(const Key& k, const records::TabFacts&,
                                         core::TabHost& host) {
  ui::Window* win = host.window();
  if (!win) return std::nullopt;
  ui::App& app = host.app();
  bool dark = theme::app_palette(app).dark;
  std::optional<VaultPageTask> page;
  // On this machine a running share with a non-zero vault version gets the page. Failing that, an
  // index file on disk is enough to open the folder natively, without the share. With neither,
  // page stays empty and no tab is made.
  if (records::is_local(k.target)) {
    auto version = host.local_share_version();
    if (version && version->vault != 0) {
      page = local_vault_page(host.local_share_record(), k.scope, dark, app);
    } else if (machine_vault_index_held()) {
      auto folder = doc_scope_folder(machine_vault_dir(), k.scope);
      if (!folder) return std::nullopt;
      return ui::MadeTab{VaultTab::make(*win, app, *folder), {}};
    }
  } else {
    // Goes by the version last heard from the remote, so a target not heard from yet gets no tab.
    auto known = host.last_version(k.target);
    if (known && known->vault != 0)
      page = remote_vault_page(std::get<records::RemoteTarget>(k.target).slug, k.scope, dark, app);
  }
  if (!page) return std::nullopt;
  VaultWebTiming timing;
  // The host may change the timing here, before it is moved into the tab.
  host.adjust<DocKind>(timing);
  auto web = VaultWebTab::make(*win, app, std::move(*page), std::move(timing));
  // Taken before web is moved into the result. The listener copies both k and id, as k is only a
  // reference to the caller's key.
  ui::EntityId id = web->view_id();
  // The window hears of the page for as long as it lives: a page that
  // fails after its tab closed finds no tab of its own.
  host.keep(host.listen<VaultWebEvent>(
      id, [k, id](core::TabHost& h, const VaultWebEvent& e) { h.hand_on<DocKind>(k, id, e); }));
  return ui::MadeTab{std::move(web), {}};
}

}  // namespace desktop::vault
