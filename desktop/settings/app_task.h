// Network work whose answer belongs to the application, not to a view: the
// body runs on the network runtime and its one value (none when the task
// ended without one) lands on the UI thread while the application lives.
#pragma once

#include <memory>
#include <optional>

#include "desktop/core/net/entity_task.h"
#include "desktop/ui/app.h"

namespace desktop::settings {

template <class Body, class Done>
void run_app_task(ui::App& app, Body body, Done done) {
  using T = typename core::detail::awaitable_value<std::invoke_result_t<Body&>>::type;
  auto receiver = core::spawn_on_net_runtime(std::move(body));
  std::weak_ptr<bool> alive = app.alive_token();
  ui::App* a = &app;
  auto fg = app.foreground();
  std::move(receiver).deliver(fg, [alive, a, done](std::optional<T> v) mutable {
    if (alive.expired()) return;
    a->update([&](ui::App& x) { done(x, std::move(v)); });
  });
}

}  // namespace desktop::settings
