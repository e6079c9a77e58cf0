// The vault's tabs: a folder of notes shown natively, and a machine's vault
// page in a web view (a Doc tab), with what the window tells the page and
// the events it raises.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/ui/app.h"
#include "desktop/ui/tab_content.h"
#include "desktop/ui/task.h"
#include "desktop/vault/web_timing.h"

namespace desktop::records {
struct AgentRecord;
}

namespace desktop::vault {

class VaultView;
class VaultWeb;

// What a flush precedes; its name is what logs write.
enum class FlushReason { Quit, Close, Release };
std::string_view flush_reason_name(FlushReason r);

// What a vault page tells its window: it cannot be shown, or it saved
// before it was let go.
struct VaultWebEvent {
  enum class Kind { Failed, Released };
  Kind kind = Kind::Failed;
  std::string message;  // Failed: why the page cannot be shown
};

// Where the page is. For this machine's share the address carries no token:
// it goes as the x-quorvel-token header to the address's exact origin.
struct VaultPage {
  std::string url;
  std::optional<std::string> token;
};
using VaultPageTask = ui::OneShot<base::Result<VaultPage>>;

// A folder of notes.
struct VaultTab final : ui::TabContent {
  ui::Entity<VaultView> view;

  static std::shared_ptr<VaultTab> make(ui::Window& window, ui::App& app, std::string folder);
  // A line over the notes saying why the tab shows them natively.
  void set_notice(ui::App& app, std::string notice);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

// A machine's vault page; raises VaultWebEvent. Shown only while its tab is
// the active one (the web view is drawn outside the element tree).
struct VaultWebTab final : ui::TabContent {
  ui::Entity<VaultWeb> view;

  static std::shared_ptr<VaultWebTab> make(ui::Window& window, ui::App& app, VaultPageTask page,
                                           VaultWebTiming timing);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
  std::optional<ui::FocusHandle> activation_focus(const ui::App& app) const override;
  void set_shown(ui::App& app, bool shown) override;
};

// This machine's page from its share's record (none: qv is not running
// here): the share's address without its token, which the web view sends
// as a header to that address's origin only.
VaultPageTask local_vault_page(const records::AgentRecord* share, const std::string& scope,
                               bool dark, ui::App& app);
// Another machine's page, opened through the account.
VaultPageTask remote_vault_page(const std::string& slug, const std::string& scope, bool dark,
                                ui::App& app);
// The share keeps this machine's vault index in its vault once it has read
// it.
bool machine_vault_index_held();

// A closed tab's page: hidden, and asked to save before it is let go (it
// raises Released, or Failed, once it may go).
void release_vault_page(const ui::Entity<VaultWeb>& view, ui::App& app);

}  // namespace desktop::vault
