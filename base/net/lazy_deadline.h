// A time limit on what an owner waits for (a write, the next request), kept
// by one timer that is set again only when it fires or must fire sooner: an
// owner that sets a limit for every message or request arms and cancels no
// timer each time, and is not woken for the cancel. Make it with
// std::make_shared, and use it on its executor only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace base::net {

class LazyDeadline : public std::enable_shared_from_this<LazyDeadline> {
 public:
  using Clock = std::chrono::steady_clock;

  // `late` runs on the executor when a limit passes while it is set.
  LazyDeadline(const boost::asio::any_io_executor& ex, std::function<void()> late)
      : timer_(ex), late_(std::move(late)) {}

  // The limit is `limit` from now.
  void set(Clock::duration limit) {
    due_ = Clock::now() + limit;
    if (!armed_ || timer_.expiry() > due_) arm();
  }
  // No limit until the next `set`.
  void clear() { due_ = Clock::time_point::max(); }
  // No limit, and the timer let go: the owner is done.
  void stop() {
    clear();
    armed_ = false;
    ++round_;
    timer_.cancel();
  }
  // Whether a limit has passed.
  bool passed() const { return passed_; }

 private:
  void arm() {
    armed_ = true;
    timer_.expires_at(due_);
    timer_.async_wait([w = weak_from_this(), round = ++round_](boost::system::error_code ec) {
      auto self = w.lock();
      if (!self || round != self->round_) return;
      self->armed_ = false;
      if (ec || self->due_ == Clock::time_point::max()) return;
      if (Clock::now() < self->due_) {
        self->arm();
        return;
      }
      self->clear();
      self->passed_ = true;
      self->late_();
    });
  }

  boost::asio::steady_timer timer_;
  std::function<void()> late_;
  Clock::time_point due_ = Clock::time_point::max();
  bool armed_ = false;
  bool passed_ = false;
  uint64_t round_ = 0;
};

}  // namespace base::net
