// A time limit on what an owner waits for (a write, the next request), kept
// by one timer that is set again only when it fires or must fire sooner: an
// owner that sets a limit for every message or request arms and cancels no
// timer each time, and is not woken for the cancel. Make it with
// std::make_shared, and use it on its executor only. On a clock moved by
// hand (a test's) no timer is armed: each move has the limit looked at.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/wait_clock.h"

namespace base::net {

class LazyDeadline : public std::enable_shared_from_this<LazyDeadline> {
 public:
  using Clock = std::chrono::steady_clock;

  // `late` runs on the executor when a limit passes while it is set.
  LazyDeadline(const boost::asio::any_io_executor& ex, std::function<void()> late,
               const WaitClock& clock = RealClock())
      : timer_(ex), late_(std::move(late)), clock_(clock) {}

  // The limit is `limit` from now.
  void set(Clock::duration limit) {
    if (clock_.manual()) return setByHand(limit);
    due_ = Clock::now() + limit;
    if (!armed_ || timer_.expiry() > due_) arm();
  }
  // No limit until the next `set`.
  void clear() {
    due_ = Clock::time_point::max();
    parked_.reset();
  }
  // No limit, and the timer let go: the owner is done.
  void stop() {
    clear();
    armed_ = false;
    ++round_;
    timer_.cancel();
    moved_.reset();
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

  void setByHand(Clock::duration limit) {
    const uint64_t seen = clock_.moves();
    due_ = clock_.now() + limit;
    if (!moved_)
      moved_.emplace(clock_, [w = weak_from_this(), ex = timer_.get_executor()] {
        boost::asio::post(ex, [w] {
          if (auto self = w.lock()) self->lookByHand();
        });
      });
    parkAt(seen);
  }
  void lookByHand() {
    if (due_ == Clock::time_point::max()) return;
    const uint64_t seen = clock_.moves();
    if (clock_.now() < due_) return parkAt(seen);
    due_ = Clock::time_point::max();
    passed_ = true;
    late_();
    // Let go after `late`, so that a test sees the limit gone once it acted.
    if (due_ == Clock::time_point::max()) parked_.reset();
  }
  void parkAt(uint64_t seen) {
    if (parked_)
      parked_->again(seen, due_);
    else
      parked_.emplace(clock_, seen, due_);
  }

  boost::asio::steady_timer timer_;
  std::function<void()> late_;
  const WaitClock& clock_;
  // By a manual clock: its moves' wake, and the limit as a wait on it.
  std::optional<WaitClock::Wake> moved_;
  std::optional<WaitClock::Waiting> parked_;
  Clock::time_point due_ = Clock::time_point::max();
  bool armed_ = false;
  bool passed_ = false;
  uint64_t round_ = 0;
};

}  // namespace base::net
