// Foreground tasks: timers and one-shot results delivered on the UI thread.
// A Task handle cancels its work when dropped unless it was detached; a
// result whose receiver was cancelled, or whose entity is gone, is dropped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "desktop/core/net/foreground.h"

namespace desktop::ui {

class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  Task(Task&& o) noexcept : alive_(std::move(o.alive_)) {}
  Task& operator=(Task&& o) noexcept {
    cancel();
    alive_ = std::move(o.alive_);
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  // Lets the work run to its end without a holder.
  void detach() { alive_.reset(); }
  void cancel() {
    if (alive_) *alive_ = false;
    alive_.reset();
  }
  bool pending() const { return alive_ && *alive_; }

 private:
  std::shared_ptr<bool> alive_;
};

template <class R>
class OneShot;

namespace detail {
template <class R>
struct OneShotState {
  std::mutex mu;
  std::shared_ptr<core::Foreground> foreground;
  bool finished = false;  // sent, or the sender dropped
  std::optional<R> value;
  std::function<void(std::optional<R>)> receiver;  // UI thread only

  // Called with `mu` held once finished and a receiver is set.
  void deliver_locked() {
    auto fn = std::move(receiver);
    receiver = nullptr;
    auto v = std::move(value);
    value.reset();
    foreground->post([fn = std::move(fn), v = std::move(v)]() mutable { fn(std::move(v)); });
  }
};
}  // namespace detail

// The sending half: `send` may be called from any thread, once. Dropping it
// unsent delivers a missing answer.
template <class R>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::OneShotState<R>> s) : state_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  ~Sender() { finish(std::nullopt); }
  void send(R value) { finish(std::optional<R>(std::move(value))); }

 private:
  void finish(std::optional<R> v) {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    if (!state_->finished) {
      state_->finished = true;
      state_->value = std::move(v);
      if (state_->receiver) state_->deliver_locked();
    }
    auto keep = std::move(state_);
  }
  std::shared_ptr<detail::OneShotState<R>> state_;
};

// The receiving half, used on the UI thread.
template <class R>
class OneShot {
 public:
  explicit OneShot(std::shared_ptr<detail::OneShotState<R>> s) : state_(std::move(s)) {}
  // Runs `fn` on the UI thread with the value, or nullopt when the sender
  // went away without one. Never runs before returning.
  void then(std::function<void(std::optional<R>)> fn) && {
    std::lock_guard lock(state_->mu);
    state_->receiver = std::move(fn);
    if (state_->finished) state_->deliver_locked();
  }

 private:
  std::shared_ptr<detail::OneShotState<R>> state_;
};

template <class R>
std::pair<Sender<R>, OneShot<R>> oneshot(std::shared_ptr<core::Foreground> foreground) {
  auto s = std::make_shared<detail::OneShotState<R>>();
  s->foreground = std::move(foreground);
  return {Sender<R>(s), OneShot<R>(s)};
}

}  // namespace desktop::ui
