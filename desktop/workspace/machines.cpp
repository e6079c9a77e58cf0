// The account's machines and the windows of the sessions they list: what
// the poll asks the control plane and each machine's share for the
// sidebar. Tasks get copies; their answers come back as updates.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/account/auth.h"
#include "desktop/core/account/control.h"
#include "desktop/core/settings/settings.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void Workspace::refresh_account_machines(Cx& cx) {
  if (auto picture = account.read_sign_in()) load_account_picture(*picture, cx);
  if (!account.label()) {
    // Signed out: no machines to list; whether the control plane answers
    // at all still shows as the offline mark.
    if (account.clear_for_sign_out()) cx.notify();
    run_net_task(
        cx,
        []() -> boost::asio::awaitable<bool> {
          auto op = core::probe_control_plane();
          co_return co_await std::move(op);
        },
        [](Workspace& w, std::optional<bool> reachable, Cx& c) {
          if (!reachable) return;
          w.account.set_control_plane_offline(!*reachable);
          c.notify();
        });
    return;
  }
  run_net_task(
      cx,
      []() -> boost::asio::awaitable<core::AccountMachinesAnswer> {
        auto op = core::account_machines_task();
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<core::AccountMachinesAnswer> v, Cx& c) {
        if (!v) return;
        if (w.account.apply_machines(std::move(*v))) w.assign_machine_colors(c);
        c.notify();
      });
}

void Workspace::refresh_machine_sessions(bool others, Cx& cx) {
  const auto* found = std::get_if<ShareFound>(&local_share);
  const core::Settings* settings = cx.app().try_global<core::Settings>();
  SessionWorkInput in;
  in.local = found ? &local_sessions : nullptr;
  if (found) in.local_slug = found->share.version.slug;
  in.machines = &account.machines();
  in.others = others;
  if (settings) {
    in.folded_machines = &settings->folded_machines;
    in.folded_sessions = &settings->folded_sessions;
  }
  window_poll.refresh_session_windows(*this, in, local_sessions, cx);
}

}  // namespace desktop::workspace
