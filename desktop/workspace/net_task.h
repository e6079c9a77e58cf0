// Network work for a workspace: the body runs on the network runtime and
// its value comes back as an update of the workspace on the UI thread; a
// value whose window (or application) is gone is dropped.
#pragma once

#include <memory>
#include <optional>

#include "desktop/core/local/mux.h"
#include "desktop/core/net/spawn.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// tmux on this machine's share's own server: the socket its version answer
// names; none before the share is found.
std::optional<core::MuxTarget> share_mux(const LocalShareState& s);

template <class Body, class Done>
void run_net_task(Workspace::Cx& cx, Body body, Done done) {
  using T = typename core::detail::awaitable_value<std::invoke_result_t<Body&>>::type;
  auto receiver = core::spawn_on_net_runtime(std::move(body));
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  auto fg = app->foreground();
  std::move(receiver).deliver(*fg, [weak, app, app_alive, fg, done](std::optional<T> v) mutable {
    if (app_alive.expired()) return;
    app->update([&](ui::App& a) {
      weak.update(a, [&](Workspace& w, Workspace::Cx& c) { done(w, std::move(v), c); });
    });
  });
}

}  // namespace desktop::workspace
