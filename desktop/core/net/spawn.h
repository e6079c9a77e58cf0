// Tasks on the network runtime and their one-shot results.
//
// `spawn_on_net_runtime(body)` runs `body()` (an asio::awaitable<T>) as a
// detached task on the runtime and returns at once with the receiving end
// of a one-shot handoff. The receiver hands its outcome to the UI thread
// through a Foreground: the value, or none ("cancelled") when the task ended
// without one (its body threw). A receiver released before the value came
// does not stop the task; the value is then dropped inside it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "desktop/core/net/foreground.h"
#include "desktop/core/net/net_runtime.h"

namespace desktop::core {

namespace detail {

template <class T>
struct Handoff {
  std::mutex mu;
  std::optional<T> value;
  bool completed = false;      // the sender has been released
  bool receiver_gone = false;  // the receiver was released undelivered
  Foreground* ui = nullptr;
  // Holds the UI thread's queue until the value is posted to it, when the
  // receiver's caller shares it: the last holder may be `done` itself.
  std::shared_ptr<Foreground> keep;
  std::function<void(std::optional<T>)> done;
};

// A fault that ended a task: reported the way the process reports faults.
void report_task_fault(std::exception_ptr fault);

// Starts `task` detached on the runtime, a fault that ends it reported.
// Compiled once: asio's co_spawn instantiates its launch for each handler,
// and a handler written inside the template was one type per body.
void start_on_net_runtime(boost::asio::awaitable<void> task);

// Posts `done(value)` to the UI thread; the value travels in a shared box
// because the queue takes copyable calls and a value may be move-only.
template <class T>
void hand_over(Foreground& ui, std::function<void(std::optional<T>)> done, std::optional<T> value) {
  auto box = std::make_shared<std::optional<T>>(std::move(value));
  ui.post([done = std::move(done), box] { done(std::move(*box)); });
}

template <class A>
struct awaitable_value;
template <class T, class E>
struct awaitable_value<boost::asio::awaitable<T, E>> {
  using type = T;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Handoff<T>> cell) : cell_(std::move(cell)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (cell_) complete(std::nullopt);
  }

  // Offers the value and releases the sender.
  void offer(T value) {
    complete(std::optional<T>(std::move(value)));
    cell_.reset();
  }

 private:
  void complete(std::optional<T> value) {
    std::unique_lock lock(cell_->mu);
    cell_->completed = true;
    if (cell_->receiver_gone) {
      lock.unlock();
      return;  // `value` is dropped here, inside the task
    }
    if (cell_->done) {
      auto done = std::move(cell_->done);
      Foreground* ui = cell_->ui;
      std::shared_ptr<Foreground> keep = std::move(cell_->keep);
      lock.unlock();
      detail::hand_over(*ui, std::move(done), std::move(value));
      return;
    }
    if (value) cell_->value.emplace(std::move(*value));
  }

  std::shared_ptr<detail::Handoff<T>> cell_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Handoff<T>> cell) : cell_(std::move(cell)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!cell_) return;
    std::optional<T> dropped;
    std::lock_guard lock(cell_->mu);
    cell_->receiver_gone = true;
    if (cell_->value) dropped.emplace(std::move(*cell_->value));
  }

  // Hands the outcome to `done` on the UI thread: the value, or none when
  // the task ended without one. At once (through the queue) when it is
  // already there.
  void deliver(Foreground& ui, std::function<void(std::optional<T>)> done) && {
    auto cell = std::move(cell_);
    std::unique_lock lock(cell->mu);
    if (cell->completed) {
      std::optional<T> value;
      if (cell->value) value.emplace(std::move(*cell->value));
      lock.unlock();
      detail::hand_over(ui, std::move(done), std::move(value));
      return;
    }
    cell->ui = &ui;
    cell->done = std::move(done);
  }
  // The same, holding the queue until the value is posted.
  void deliver(std::shared_ptr<Foreground> ui, std::function<void(std::optional<T>)> done) && {
    Foreground& queue = *ui;
    auto cell = cell_;
    std::move(*this).deliver(queue, std::move(done));
    std::lock_guard lock(cell->mu);
    if (cell->done) cell->keep = std::move(ui);
  }

 private:
  std::shared_ptr<detail::Handoff<T>> cell_;
};

namespace detail {

// A task's body, type-erased so that the task's coroutine is compiled once
// per value type rather than once per body.
template <class T>
using TaskBody = std::move_only_function<boost::asio::awaitable<T>()>;

// The body is a parameter, so it lives in the task's frame to the task's
// end: a coroutine lambda's captures are in the lambda, not in the frame of
// the awaitable it returns. It is first called when the task first runs,
// on the runtime.
template <class T>
boost::asio::awaitable<void> run_task(TaskBody<T> body, Sender<T> sender) {
  auto op = body();
  T value = co_await std::move(op);
  sender.offer(std::move(value));
}

template <class T>
Receiver<T> spawn_task(TaskBody<T> body) {
  auto cell = std::make_shared<Handoff<T>>();
  auto task = run_task<T>(std::move(body), Sender<T>(cell));
  start_on_net_runtime(std::move(task));
  return Receiver<T>(cell);
}

}  // namespace detail

// Runs `body()` on the network runtime (made on the first spawn). The body
// owns everything it uses: it outlives the caller's frame.
template <class Body>
auto spawn_on_net_runtime(Body body)
    -> Receiver<typename detail::awaitable_value<std::invoke_result_t<Body&>>::type> {
  using T = typename detail::awaitable_value<std::invoke_result_t<Body&>>::type;
  return detail::spawn_task<T>(detail::TaskBody<T>(std::move(body)));
}

// An outcome as a result, for callers that report it: a task that ended
// without a value is "stopped".
template <class T>
base::Result<T> or_stopped(std::optional<base::Result<T>> outcome) {
  if (!outcome) return std::unexpected(base::Error("stopped"));
  return std::move(*outcome);
}

// Completes once `d` has passed on the runtime's timer; only inside a task.
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace desktop::core
