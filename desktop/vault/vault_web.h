// The vault page of a machine's share in a tab: a web view over the view's
// area, in the desktop's colours, with the page's small bridge. The view
// learns when the page is up, asks the page to save before the program
// quits, the window closes or the tab's view is dropped, and sends links
// that lead away from the page to the system. When the page cannot be
// shown it shows why and emits Failed (this machine's tab then turns to
// the native vault view).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/task.h"
#include "desktop/ui/web/web_view.h"
#include "desktop/vault/tab.h"

namespace desktop::vault {

// The scripts of the page bridge.
inline constexpr std::string_view kReadyProbe =
    "window.ipc.postMessage(JSON.stringify({method:'ready',args:[!!(window.quorvelVault&&window."
    "quorvelVault.flush)]}))";
inline constexpr std::string_view kFlushScript =
    "window.quorvelVault.flush().then(function(r){window.ipc.postMessage(JSON.stringify({method:'"
    "flushed',args:[!!(r&&r.ok),(r&&r.why)||'']}))},function(e){window.ipc.postMessage(JSON."
    "stringify({method:'flushed',args:[false,String(e)]}))})";

// The page's theme: the palette as CSS custom properties.
std::array<uint8_t, 3> vault_rgb(const ui::Hsla& c);
std::string vault_colour_value(const ui::Hsla& c);
nlohmann::ordered_json vault_theme_object(const theme::Palette& p);
// "window.__quorvelVaultTheme={...};", run before the page's scripts.
std::string vault_theme_init_script(const theme::Palette& p);
// "window.quorvelVault&&window.quorvelVault.theme({...})".
std::string vault_theme_push_script(const theme::Palette& p);

// Whether the address stays on the page: the page's own origin (scheme,
// host and port compared, never a text prefix) or "about:blank".
bool allow_page_navigation(const std::optional<ui::WebOrigin>& page, const std::string& address);
// Hands an http, https or mailto address to the system; drops any other.
void open_outside_link(const std::string& address);

class VaultWeb {
 public:
  using Cx = ui::Context<VaultWeb>;
  using PageTask = VaultPageTask;

  static ui::Entity<VaultWeb> make(ui::Window& window, ui::App& app, PageTask page,
                                   VaultWebTiming timing = {});

  ui::AnyElement render(ui::Window& window, Cx& cx);
  void on_vault_page_message(const std::string& text, Cx& cx);
  void request_vault_flush(FlushReason reason, Cx& cx);
  void run_page_script(const std::string& script);
  void set_web_view_visible(bool visible);

  const ui::FocusHandle& focus_handle() const { return focus_handle_; }
  bool page_ready() const { return page_ready_; }
  uint32_t not_ready_count() const { return not_ready_count_; }
  const std::optional<std::string>& failure_text() const { return failure_text_; }
  std::optional<FlushReason> pending_flush() const { return pending_flush_; }
  bool closing() const { return closing_; }
  bool has_web_view() const { return static_cast<bool>(web_view_); }
  ui::WebView* web_view() const { return web_view_.get(); }
  const std::string& last_theme_script() const { return last_theme_script_; }
  // Scripts sent to the page, counted (tests).
  uint64_t scripts_sent() const { return scripts_sent_; }

 private:
  void create_vault_webview(VaultPage page, Cx& cx);
  void finish_vault_flush(FlushReason reason, Cx& cx);
  void fail(std::string message, Cx& cx);
  void push_vault_theme(Cx& cx);
  std::chrono::steady_clock::time_point now() const;

  std::string last_theme_script_;
  std::vector<ui::Task> tasks_;
  std::optional<std::string> page_url_;
  std::optional<std::string> failure_text_;
  std::optional<std::pair<FlushReason, std::chrono::steady_clock::time_point>> failed_flush_;
  ui::FocusHandle focus_handle_;
  ui::Task timer_;
  uint64_t window_ = 0;
  std::shared_ptr<ui::WebView> web_view_;
  uint32_t not_ready_count_ = 0;
  bool closing_ = false;
  bool page_ready_ = false;
  std::optional<FlushReason> pending_flush_;
  VaultWebTiming timing_;
  ui::Subscription should_close_;
  uint64_t scripts_sent_ = 0;
};

// Every VaultWeb made, in order; handles of dropped views stay and are
// skipped by readers.
struct OpenVaultWebs {
  std::vector<ui::WeakEntity<VaultWeb>> views;
};

// The Quit action: asks the first open vault page that has a web view to
// save, the program quitting when it is done; false when there is none
// (the caller quits at once).
bool flush_vault_webs_before_quit(ui::App& app);

}  // namespace desktop::vault
