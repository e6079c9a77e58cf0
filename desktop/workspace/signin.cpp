// Signing in to the account from the window, and out again.
#include "desktop/core/account/signin.h"

#include <fmt/format.h>

#include "base/log.h"
#include "desktop/settings/account_sync.h"
#include "desktop/ui/clipboard.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_question.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// The request runs as a task of this part, and its answer goes to apply_device_start on the window
// handed back, not through a captured `this`. An empty answer changes nothing: no note, no pending
// sign-in.
void WindowAccount::start_sign_in(WorkspaceCx& cx) {
  run_part_task(
      cx, reach_,
      []() -> boost::asio::awaitable<base::Result<records::DeviceStart>> {
        auto op = core::start_device_sign_in();
        co_return co_await std::move(op);
      },
      [](AccountWindow& back, std::optional<base::Result<records::DeviceStart>> v, WorkspaceCx& c) {
        if (v) back.account_state().apply_device_start(std::move(*v), c);
      });
}

// Second step of the sign-in. A failed start leaves its text as the note and returns before any
// poll, so no sign-in becomes pending.
void WindowAccount::apply_device_start(base::Result<records::DeviceStart> start, WorkspaceCx& cx) {
  if (!start) {
    set_note(start.error().text());
    cx.notify();
    return;
  }
  // The complete address is preferred because it already carries the user's code; the plain one
  // needs the code typed in. `page` refers into `start`, so it must not be used after `start` is
  // moved into the poll below.
  const std::string& page = start->verification_uri_complete.empty()
                                ? start->verification_uri
                                : start->verification_uri_complete;
  // A browser that does not open is not fatal: the sign-in still becomes pending and the poll
  // still runs.
  if (!ui::open_url(page))
    base::log::warn("quorvel_terminal::workspace", "could not open {}", page);
  // Has to come before the poll is set up, which moves the value out of `start`.
  set_pending_sign_in(*start);
  cx.notify();
  // The poll ends by itself when the code expires; a window closed
  // meanwhile drops the answer, the saved sign-in stays.
  run_part_task(
      cx, reach_,
      [start = std::move(*start)]() -> boost::asio::awaitable<base::Result<records::AuthRecord>> {
        // `start` lives in the closure, not in the coroutine's frame, so the closure must outlive
        // the poll.
        auto op = core::poll_device_sign_in(start);
        co_return co_await std::move(op);
      },
      [](AccountWindow& back, std::optional<base::Result<records::AuthRecord>> v, WorkspaceCx& c) {
        if (v) back.account_state().apply_sign_in_result(std::move(*v), c);
      });
}

// Runs for success and failure alike: either way nothing is pending any more and the settings and
// machines are read again. Only a failure adds a note.
void WindowAccount::apply_sign_in_result(base::Result<records::AuthRecord> result,
                                         WorkspaceCx& cx) {
  set_pending_sign_in(std::nullopt);
  settings::pull_account_settings(cx.app(), true);
  refresh_machines(cx);
  // After the refresh, which clears the note of a signed-out window: the
  // failure is what the user is to read.
  if (!result) set_note(fmt::format("sign-in: {}", result.error().message()));
  cx.notify();
}

// `win` serves only to find the window for the question. The answer's callback holds its own copy
// of the reach, and the window comes back as `back` when the task ends.
void WindowAccount::ask_sign_out(AccountWindow& win, WorkspaceCx& cx) {
  PromptText prompt{
      ui::PromptLevel::Warning,
      "Sign out?",
      "This signs qv out on this machine too: its stable link and phone notifications stop "
      "until you sign in again.",
      {"Sign out", "Cancel"}};
  ask_user(
      win.live_window(cx.app()), std::move(prompt),
      [reach = reach_](Workspace&, WorkspaceCx& c) {
        run_part_task(
            c, reach,
            []() -> boost::asio::awaitable<base::Status> {
              auto op = core::sign_out(core::QvPlaces::here(core::path_value()));
              co_return co_await std::move(op);
            },
            // Whatever the sign-out gave, the window reads the account anew.
            [](AccountWindow& back, std::optional<base::Status>, WorkspaceCx& x) {
              back.account_state().finish_sign_out(back, x);
            });
      },
      cx);
}

// Reached even when the sign-out failed or gave no answer, so it must not assume that the account
// is gone. The settings are pulled with false here, where a finished sign-in passes true.
void WindowAccount::finish_sign_out(AccountWindow& win, WorkspaceCx& cx) {
  win.machines().forget_links();
  settings::pull_account_settings(cx.app(), false);
  refresh_machines(cx);
  cx.notify();
}

}  // namespace desktop::workspace
