// How a session task on the network runtime waits for its input: a timer on
// the task's strand that any thread can cut short. A wake with nobody
// waiting is kept for the next wait. Included by the tasks' sources only.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace desktop::terminal {

class Wakeup {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Wakeup(boost::asio::any_io_executor strand) : state_(std::make_shared<State>(strand)) {}

  // Safe from any thread.
  std::function<void()> waker() const {
    return [s = state_] {
      s->pending = true;
      boost::asio::post(s->strand, [s] { s->timer.cancel(); });
    };
  }

  // Returns when woken, or at `deadline`.
  boost::asio::awaitable<void> wait(std::optional<Clock::time_point> deadline) {
    if (state_->pending.exchange(false)) co_return;
    state_->timer.expires_at(deadline.value_or(Clock::time_point::max()));
    auto op = state_->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_await std::move(op);
    state_->pending = false;
  }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor ex) : strand(ex), timer(ex) {}
    boost::asio::any_io_executor strand;
    boost::asio::steady_timer timer;
    std::atomic<bool> pending{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace desktop::terminal
