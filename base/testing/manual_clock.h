// A WaitClock that moves only when a test moves it. A move wakes every wait
// by it; the test then waits until the waiters have looked at the new time
// and block again before it checks what they did.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "base/wait_clock.h"

namespace base::testing {

class ManualClock final : public WaitClock {
 public:
  // Starts at the real clock's now.
  ManualClock();

  time_point now() const override;
  std::chrono::milliseconds blockFor(time_point deadline) const override;
  bool manual() const override { return true; }
  uint64_t moves() const override;

  // Moves the clock on by `d` and wakes every wait by it.
  void advance(duration d);
  // The deadlines of the waits that block having taken the last move, the
  // earliest first (time_point::max() for a wait without one).
  std::vector<time_point> waits() const { return blocked(true); }
  // The deadlines of every wait that blocks, whether it took the last move
  // yet or not.
  std::vector<time_point> deadlines() const { return blocked(false); }
  // Waits in real time, at most `limit`, until `n` waits block having taken
  // the last move; whether they did.
  bool settled(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  std::vector<time_point> blocked(bool tookLast) const;
  uint64_t addWake(std::function<void()> wake) const override;
  void dropWake(uint64_t id) const override;
  void parked(const Waiting* w, uint64_t seen, time_point deadline) const override;
  void unparked(const Waiting* w) const override;

  // Held while the wakes are called, so that none is let go meanwhile; a
  // wake takes its waiters' lock after this one.
  mutable std::mutex wakeMu_;
  mutable std::map<uint64_t, std::function<void()>> wakes_;
  mutable uint64_t nextWake_ = 1;

  // The time and the moves; taken under a waiter's lock, and never held
  // while anything else is taken.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  time_point now_;
  uint64_t moves_ = 0;
  struct Parked {
    uint64_t seen;
    time_point deadline;
  };
  mutable std::map<const Waiting*, Parked> parked_;
};

}  // namespace base::testing
