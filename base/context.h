// The caller's hold on a blocking call: a deadline and a cancellation flag.
// Work already running finishes within its own time limit; a call whose
// context is done starts nothing further.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace base {

struct Context {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::time_point::max();
  std::shared_ptr<const std::atomic<bool>> cancelled;  // optional

  bool done() const { return (cancelled && cancelled->load()) || Clock::now() >= deadline; }
  // The time limit of one step: the smaller of its own and what is left.
  std::chrono::milliseconds limit(std::chrono::milliseconds own) const {
    if (deadline == Clock::time_point::max()) return own;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(own, left));
  }
  // The same cancellation with a deadline no later than `d` from now.
  Context within(std::chrono::milliseconds d) const {
    Context c = *this;
    c.deadline = std::min(deadline, Clock::now() + d);
    return c;
  }

  static Context WithTimeout(std::chrono::milliseconds d) { return {Clock::now() + d, nullptr}; }
};

// A context without deadline or cancellation.
inline const Context& Background() {
  static const Context c;
  return c;
}

}  // namespace base
