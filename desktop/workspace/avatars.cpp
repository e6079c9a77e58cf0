// Repository owners' avatars and the account's picture.
#include "desktop/core/account/avatars.h"

#include "base/utf8_text.h"
#include "desktop/core/views/view_utils.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// Looks up by the owner's login in lower case, so an owner "Acme" is found under "acme"; the map's
// keys must be lower case too. Null means either that the repo yields no owner or that no picture
// is stored for it.
std::shared_ptr<const ui::Image> owner_avatar_of(
    const std::map<std::string, std::shared_ptr<const ui::Image>>& avatars,
    const std::string& repo) {
  auto owner = core::repo_owner_login(repo);
  if (!owner) return nullptr;
  auto it = avatars.find(base::ascii_lower(*owner));
  return it == avatars.end() ? nullptr : it->second;
}

void WindowAccount::fetch_missing_avatars(const std::vector<records::WindowInfo>& windows,
                                          WorkspaceCx& cx) {
  for (const auto& window : windows) {
    auto owner = core::repo_owner_login(window.repo);
    if (!owner) continue;
    // Folded before asking, so windows whose repos spell one owner "Acme" and "acme" share a
    // single request.
    std::string login = base::ascii_lower(*owner);
    // Asked once for the window's life, answered or not.
    if (!ask_avatar(login)) continue;
    run_part_task(
        cx, reach_,
        [login]() -> boost::asio::awaitable<core::AvatarFetch> {
          auto op = core::fetch_avatar_task(login);
          co_return co_await std::move(op);
        },
        [](AccountWindow& back, std::optional<core::AvatarFetch> v, WorkspaceCx& c) {
          // An empty optional leaves the stored avatars as they were; a redraw is requested only
          // when set_avatar returns true.
          if (v && back.account_state().set_avatar(v->login, v->bytes)) c.notify();
        });
  }
}

void WindowAccount::load_picture(std::string address, WorkspaceCx& cx) {
  run_part_task(
      cx, reach_,
      [address = std::move(address)]() -> boost::asio::awaitable<base::Result<std::string>> {
        auto op = core::account_picture_task(address);
        co_return co_await std::move(op);
      },
      [](AccountWindow& back, std::optional<base::Result<std::string>> v, WorkspaceCx& c) {
        // Only the outer optional is checked here: a failed Result is still handed to
        // set_account_picture, whose return value decides whether to redraw.
        if (v && back.account_state().set_account_picture(*v)) c.notify();
      });
}

}  // namespace desktop::workspace
