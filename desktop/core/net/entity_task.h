// Network work for an entity of the element layer: `body` runs on the
// network runtime and `done(entity, value, cx)` on the UI thread while the
// application and the entity live; a value for a gone one is dropped (none:
// the task ended without one). Written against the shape of the element
// layer's context (weak_entity, app, alive_token, foreground, update), so
// that the core needs none of its headers.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "desktop/core/net/spawn.h"

namespace desktop::core {

template <class Cx, class Body, class Done>
void run_entity_task(Cx& cx, Body body, Done done) {
  using T = typename detail::awaitable_value<std::invoke_result_t<Body&>>::type;
  auto receiver = spawn_on_net_runtime(std::move(body));
  auto weak = cx.weak_entity();
  auto* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  auto fg = app->foreground();
  std::move(receiver).deliver(fg, [weak, app, app_alive, done](std::optional<T> v) mutable {
    if (app_alive.expired()) return;
    app->update([&](auto& a) {
      weak.update(a, [&](auto& entity, auto& c) { done(entity, std::move(v), c); });
    });
  });
}

}  // namespace desktop::core
