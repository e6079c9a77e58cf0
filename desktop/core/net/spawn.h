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

// The cell between a sender and its receiver, whatever the value's type:
// the value is boxed, so that the locking and the hand-over are compiled
// once (spawn.cpp) rather than for each value type.
struct Handoff {
  std::mutex mu;
  std::shared_ptr<void> value;  // the value offered, while it waits
  bool completed = false;       // the sender has been released
  bool receiver_gone = false;   // the receiver was released undelivered
  Foreground* ui = nullptr;
  // Holds the UI thread's queue until the value is posted to it, when the
  // receiver's caller shares it: the last holder may be `done` itself.
  std::shared_ptr<Foreground> keep;
  // Takes the boxed value, or none.
  std::function<void(std::shared_ptr<void>)> done;
};

// A fault that ended a task: reported the way the process reports faults.
void report_task_fault(std::exception_ptr fault);

// Starts `task` detached on the runtime, a fault that ends it reported.
// Compiled once: asio's co_spawn instantiates its launch for each handler,
// and a handler written inside the template was one type per body.
void start_on_net_runtime(boost::asio::awaitable<void> task);

// The sender's release with its boxed value, or none (empty).
void complete(Handoff& cell, std::shared_ptr<void> value);
// The receiver's release before delivery; a value that waits is dropped
// here, after the cell is unlocked.
void release_receiver(Handoff& cell);
// The receiver's deliveries: see Receiver::deliver.
void deliver(std::shared_ptr<Handoff> cell, Foreground& ui,
             std::function<void(std::shared_ptr<void>)> done);
void deliver(std::shared_ptr<Handoff> cell, std::shared_ptr<Foreground> ui,
             std::function<void(std::shared_ptr<void>)> done);

// `done` of a receiver of T, taking the boxed value (a T) or none.
template <class T>
std::function<void(std::shared_ptr<void>)> unboxing(std::function<void(std::optional<T>)> done) {
  return [done = std::move(done)](std::shared_ptr<void> box) {
    if (box)
      done(std::optional<T>(std::move(*static_cast<T*>(box.get()))));
    else
      done(std::nullopt);
  };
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
  explicit Sender(std::shared_ptr<detail::Handoff> cell) : cell_(std::move(cell)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (cell_) detail::complete(*cell_, nullptr);
  }

  // Offers the value and releases the sender.
  void offer(T value) {
    detail::complete(*cell_, std::make_shared<T>(std::move(value)));
    cell_.reset();
  }

 private:
  std::shared_ptr<detail::Handoff> cell_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Handoff> cell) : cell_(std::move(cell)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (cell_) detail::release_receiver(*cell_);
  }

  // Hands the outcome to `done` on the UI thread: the value, or none when
  // the task ended without one. At once (through the queue) when it is
  // already there.
  void deliver(Foreground& ui, std::function<void(std::optional<T>)> done) && {
    detail::deliver(std::move(cell_), ui, detail::unboxing<T>(std::move(done)));
  }
  // The same, holding the queue until the value is posted.
  void deliver(std::shared_ptr<Foreground> ui, std::function<void(std::optional<T>)> done) && {
    detail::deliver(std::move(cell_), std::move(ui), detail::unboxing<T>(std::move(done)));
  }

 private:
  std::shared_ptr<detail::Handoff> cell_;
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
  auto cell = std::make_shared<Handoff>();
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
