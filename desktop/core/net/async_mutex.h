// A mutual-exclusion lock that tasks await instead of blocking a thread:
// held across the waits of a task, handed to the next waiter in turn.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>

#include "desktop/core/net/net_runtime.h"

namespace desktop::core {

class AsyncMutex {
 public:
  // Completes once the lock is this task's; release it with unlock().
  boost::asio::awaitable<void> lock() {
    auto initiation = [this](auto handler) {
      std::move_only_function<void()> resume = [handler = std::move(handler)]() mutable {
        auto ex = boost::asio::get_associated_executor(handler, net_runtime().executor());
        boost::asio::post(ex, std::move(handler));
      };
      std::unique_lock guard(mu_);
      if (!held_) {
        held_ = true;
        guard.unlock();
        resume();
        return;
      }
      waiting_.push_back(std::move(resume));
    };
    auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        std::move(initiation), boost::asio::use_awaitable);
    co_await std::move(op);
  }

  void unlock() {
    std::unique_lock guard(mu_);
    if (waiting_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    guard.unlock();
    next();  // the lock passes straight to the next waiter
  }

 private:
  std::mutex mu_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiting_;
};

}  // namespace desktop::core
