// The caller's hold on a multiplexer call: a deadline and a cancellation flag.
// Commands already running finish within their own time limit; a call whose
// context is done starts no further commands.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace qv::mux {

struct Context {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::time_point::max();
  std::shared_ptr<const std::atomic<bool>> cancelled;  // optional

  bool done() const {
    return (cancelled && cancelled->load()) || Clock::now() >= deadline;
  }
  // The time limit of one command: the smaller of its own and what is left.
  std::chrono::milliseconds limit(std::chrono::milliseconds own) const {
    if (deadline == Clock::time_point::max()) return own;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(std::chrono::milliseconds(0), std::min(own, left));
  }

  static Context WithTimeout(std::chrono::milliseconds d) { return {Clock::now() + d, nullptr}; }
};

// A context without deadline or cancellation.
inline const Context& Background() {
  static const Context c;
  return c;
}

}  // namespace qv::mux
