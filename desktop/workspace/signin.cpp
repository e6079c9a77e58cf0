// Signing in to the account from the window, and out again.
#include "desktop/core/account/signin.h"

#include <fmt/format.h>

#include "base/log.h"
#include "desktop/settings/account_sync.h"
#include "desktop/ui/clipboard.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void Workspace::start_sign_in(Cx& cx) {
  run_net_task(
      cx,
      []() -> boost::asio::awaitable<base::Result<records::DeviceStart>> {
        auto op = core::start_device_sign_in();
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<records::DeviceStart>> v, Cx& c) {
        if (v) w.apply_device_start(std::move(*v), c);
      });
}

void Workspace::apply_device_start(base::Result<records::DeviceStart> start, Cx& cx) {
  if (!start) {
    account.set_note(start.error().text());
    cx.notify();
    return;
  }
  const std::string& page = start->verification_uri_complete.empty()
                                ? start->verification_uri
                                : start->verification_uri_complete;
  if (!ui::open_url(page))
    base::log::warn("quorvel_terminal::workspace", "could not open {}", page);
  account.set_pending_sign_in(*start);
  cx.notify();
  // The poll ends by itself when the code expires; a window closed
  // meanwhile drops the answer, the saved sign-in stays.
  run_net_task(
      cx,
      [start = std::move(*start)]() -> boost::asio::awaitable<base::Result<records::AuthRecord>> {
        auto op = core::poll_device_sign_in(start);
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<records::AuthRecord>> v, Cx& c) {
        if (v) w.apply_sign_in_result(std::move(*v), c);
      });
}

void Workspace::apply_sign_in_result(base::Result<records::AuthRecord> result, Cx& cx) {
  account.set_pending_sign_in(std::nullopt);
  settings::pull_account_settings(cx.app(), true);
  refresh_account_machines(cx);
  // After the refresh, which clears the note of a signed-out window: the
  // failure is what the user is to read.
  if (!result) account.set_note(fmt::format("sign-in: {}", result.error().message()));
  cx.notify();
}

void Workspace::ask_sign_out(Cx& cx) {
  PromptText prompt{
      ui::PromptLevel::Warning,
      "Sign out?",
      "This signs qv out on this machine too: its stable link and phone notifications stop "
      "until you sign in again.",
      {"Sign out", "Cancel"}};
  ask_user(
      std::move(prompt),
      [](Workspace& w, Cx& c) {
        run_net_task(
            c,
            []() -> boost::asio::awaitable<base::Status> {
              auto op = core::sign_out(core::QvPlaces::here(core::path_value()));
              co_return co_await std::move(op);
            },
            // Whatever the sign-out gave, the window reads the account anew.
            [](Workspace& self, std::optional<base::Status>, Cx& x) { self.finish_sign_out(x); });
      },
      cx);
}

void Workspace::finish_sign_out(Cx& cx) {
  {
    std::lock_guard lock(machine_links->mu);
    machine_links->by_slug.clear();
  }
  settings::pull_account_settings(cx.app(), false);
  refresh_account_machines(cx);
  cx.notify();
}

}  // namespace desktop::workspace
