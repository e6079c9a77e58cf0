// The account's machines and the windows of the sessions they list: what
// the poll asks the control plane and each machine's share for the
// sidebar. Tasks get copies; their answers come back as updates.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/account/auth.h"
#include "desktop/core/account/control.h"
#include "desktop/core/local/local.h"
#include "desktop/core/settings/settings.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowAccount::refresh_machines(WorkspaceCx& cx) {
  if (auto picture = read_sign_in()) load_picture(*picture, cx);
  if (!label()) {
    // Signed out: no machines to list; whether the control plane answers
    // at all still shows as the offline mark.
    if (clear_for_sign_out()) cx.notify();
    run_part_task(
        cx, reach_,
        []() -> boost::asio::awaitable<bool> {
          auto op = core::probe_control_plane();
          co_return co_await std::move(op);
        },
        [](AccountWindow& back, std::optional<bool> reachable, WorkspaceCx& c) {
          if (!reachable || back.account_state().control_plane_offline() == !*reachable) return;
          back.account_state().set_control_plane_offline(!*reachable);
          c.notify();
        });
    return;
  }
  run_part_task(
      cx, reach_,
      []() -> boost::asio::awaitable<core::AccountMachinesAnswer> {
        auto op = core::account_machines_task();
        co_return co_await std::move(op);
      },
      [](AccountWindow& back, std::optional<core::AccountMachinesAnswer> v, WorkspaceCx& c) {
        if (!v) return;
        if (back.account_state().apply_machines(std::move(*v)))
          back.machines().assign_colors(c.app());
        c.notify();
      });
}

const std::vector<records::WindowInfo>* WindowPoll::stored_windows(const SavedTarget& target,
                                                                   std::string_view session) const {
  for (const auto& sw : session_windows_)
    if (sw.target == target && sw.session == session) return &sw.windows;
  return nullptr;
}

void WindowPoll::refresh_machine_sessions(PollWindow& window, bool others, WorkspaceCx& cx) {
  const core::LocalShare* found = window.found_share();
  const core::Settings* settings = cx.app().try_global<core::Settings>();
  SessionWorkInput in;
  in.local = found ? &local_sessions() : nullptr;
  if (found) in.local_slug = found->version.slug;
  in.machines = &window.machines().account_machines();
  in.others = others;
  if (settings) {
    in.folded_machines = &settings->folded_machines;
    in.folded_sessions = &settings->folded_sessions;
  }
  refresh_session_windows(window, in, local_sessions(), cx);
}

}  // namespace desktop::workspace
