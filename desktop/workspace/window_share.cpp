// This machine's share: the search when the window opens (its progress
// lines shown while it looks), the restore question or the start at its
// end, and the probe of a stopped share on each poll.
#include "desktop/workspace/window_share.h"

#include <memory>

#include "desktop/core/local/local_share.h"
#include "desktop/core/net/status.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/restore_prompt.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowShare::set_found(core::LocalShare share) {
  in_question_.reset();
  state_ = ShareFound{std::move(share)};
}

void WindowShare::refresh_found(records::AgentRecord record, records::VersionReply version) {
  if (auto* found = std::get_if<ShareFound>(&state_)) {
    found->share.record = std::move(record);
    found->share.version = std::move(version);
  }
}

void WindowShare::seek(ShareWindow&, WorkspaceCx& cx) {
  auto [sender, receiver] = core::status_channel();
  auto hold = std::make_shared<core::StatusReceiver>(std::move(receiver));
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  auto fg = app->foreground();
  hold->listen(
      *fg,
      [weak, app, app_alive, reach = reach_](std::string line) {
        if (app_alive.expired()) return;
        app->update([&](ui::App& a) {
          weak.update(a, [&](Workspace& w, WorkspaceCx& c) {
            WindowShare& self = reach(w).this_share();
            if (!std::holds_alternative<ShareLooking>(self.state_)) return;
            self.state_ = ShareLooking{std::move(line)};
            c.notify();
          });
        });
      },
      [] {});
  auto sender_box = std::make_shared<core::StatusSender>(std::move(sender));
  run_part_task(
      cx, reach_,
      [sender_box]() -> boost::asio::awaitable<base::Result<core::LocalShare>> {
        std::optional<core::StatusSender> status(std::move(*sender_box));
        auto op = core::ensure_local_share(std::move(status));
        co_return co_await std::move(op);
      },
      [hold](ShareWindow& back, std::optional<base::Result<core::LocalShare>> v, WorkspaceCx& c) {
        back.this_share().take_outcome(back, std::move(v), c);
      });
}

void WindowShare::take_outcome(ShareWindow& win,
                               std::optional<base::Result<core::LocalShare>> outcome,
                               WorkspaceCx& cx) {
  if (!outcome) {
    state_ = ShareStopped{"the check for qv stopped"};
  } else if (!*outcome) {
    state_ = ShareStopped{outcome->error().text()};
  } else if (core::LocalShare share = std::move(**outcome);
             share.version.restore != 0 && !exchange_restore_asked(cx.app())) {
    // The first window of the run on a share that keeps snapshots asks
    // whether one waits, again while the share says it is restoring.
    state_ = ShareLooking{"looking for sessions to restore\u2026"};
    in_question_ = share;
    win.window_cards().check_restore(std::move(share), cx);
  } else {
    win.finish_start(std::move(share), std::nullopt, cx);
  }
  cx.notify();
}

void WindowShare::probe_stopped(ShareWindow&, WorkspaceCx& cx) {
  // A share started again from elsewhere (a terminal's `qv`) is taken up
  // as the window's own start takes one: nothing is started from here.
  if (!std::holds_alternative<ShareStopped>(state_) || probe_running_) return;
  probe_running_ = true;
  run_part_task(
      cx, reach_,
      []() -> boost::asio::awaitable<std::optional<core::LocalShare>> {
        auto op = core::probe_share();
        co_return co_await std::move(op);
      },
      [](ShareWindow& back, std::optional<std::optional<core::LocalShare>> v, WorkspaceCx& c) {
        WindowShare& self = back.this_share();
        self.probe_running_ = false;
        if (!v || !*v || !std::holds_alternative<ShareStopped>(self.state_)) return;
        self.take_outcome(back, base::Result<core::LocalShare>(std::move(**v)), c);
      });
}

}  // namespace desktop::workspace
