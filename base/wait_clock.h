// The steady time a loop paces itself and waits by. Product code takes the
// real clock; a test hands in a manual one (testing/manual_clock.h), moves it
// by hand, and each move wakes whoever waits by it to look at the time again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace base {

class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~WaitClock() = default;

  virtual time_point now() const = 0;
  // The real time one blocking wait for `deadline` may take before it looks
  // at the clock again: by the real clock what is left (at least 1 ms), by a
  // manual one until a move or the waiter's own wake ends it.
  virtual std::chrono::milliseconds blockFor(time_point deadline) const = 0;
  // Whether the clock moves only by hand: its waits must be woken by a move.
  virtual bool manual() const { return false; }
  // How often the clock was moved: a wait that saw another count looks at
  // the time again.
  virtual uint64_t moves() const { return 0; }

  // Calls `wake` after each move while it lives. A move holds the clock's
  // list of wakes while it calls them, so a Wake is made and let go outside
  // any lock its `wake` takes.
  class Wake {
   public:
    Wake(const WaitClock& clock, std::function<void()> wake);
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

   private:
    const WaitClock& clock_;
    uint64_t id_;
  };

  // Held while a wait blocks for `deadline` (time_point::max() for none),
  // having looked at the clock after move `seen`: what tells a test that the
  // waiter has taken the last move and may be moved again.
  class Waiting {
   public:
    Waiting(const WaitClock& clock, uint64_t seen, time_point deadline);
    ~Waiting();
    // The waiter looked at the clock again, after move `seen`, and blocks on.
    void again(uint64_t seen, time_point deadline);
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    const WaitClock& clock_;
  };

 protected:
  // What a manual clock keeps of its wakes and waits; the real one keeps none.
  virtual uint64_t addWake(std::function<void()>) const { return 0; }
  virtual void dropWake(uint64_t) const {}
  virtual void parked(const Waiting*, uint64_t, time_point) const {}
  virtual void unparked(const Waiting*) const {}
};

// std::chrono::steady_clock.
const WaitClock& RealClock();

// A condition variable whose timed waits go by a WaitClock. By the real clock
// they are std::condition_variable_any's own; a manual clock's move wakes them
// to look at its time. Every wait holds `mu`; made after it and gone before it.
class ClockCondition {
 public:
  using time_point = WaitClock::time_point;

  explicit ClockCondition(std::mutex& mu, const WaitClock& clock = RealClock())
      : clock_(clock), wake_(clock, [this, &mu] {
          // Under the waiters' lock: a waiter between its look at the
          // clock and its wait is not passed by.
          { std::lock_guard lock(mu); }
          cv_.notify_all();
        }) {}

  const WaitClock& clock() const { return clock_; }
  void notify_all() { cv_.notify_all(); }

  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock, std::stop_token stop, Pred pred) {
    if (!clock_.manual()) return cv_.wait(lock, stop, pred);
    return byHand(lock, stop, time_point::max(), pred);
  }
  template <class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::stop_token stop, time_point deadline,
                  Pred pred) {
    if (!clock_.manual()) return cv_.wait_until(lock, stop, deadline, pred);
    return byHand(lock, stop, deadline, pred);
  }
  template <class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::stop_token stop, WaitClock::duration d,
                Pred pred) {
    if (!clock_.manual()) return cv_.wait_for(lock, stop, d, pred);
    return byHand(lock, stop, clock_.now() + d, pred);
  }

 private:
  template <class Pred>
  bool byHand(std::unique_lock<std::mutex>& lock, std::stop_token stop, time_point deadline,
              Pred pred) {
    for (;;) {
      // The moves are counted before the look: one after it ends the wait.
      const uint64_t seen = clock_.moves();
      if (pred()) return true;
      if (stop.stop_requested() || clock_.now() >= deadline) return false;
      WaitClock::Waiting parked(clock_, seen, deadline);
      cv_.wait_for(lock, stop, clock_.blockFor(deadline),
                   [&] { return pred() || clock_.moves() != seen; });
    }
  }

  const WaitClock& clock_;
  std::condition_variable_any cv_;
  WaitClock::Wake wake_;
};

}  // namespace base
