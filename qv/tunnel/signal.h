// Small hand-offs between the keeper's threads: a signal closed once, and the
// one-value queue on which a child's end is delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace qv::tunnel {

// Closed once; waiting on a closed signal returns at once.
class Signal {
 public:
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
  }
  // True when the signal closed within the limit.
  bool wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

// A child's end: its exit error, or none for a clean end. Holds one value, so
// that the waiter never blocks when nobody listens any more.
class ExitQueue {
 public:
  using Value = std::optional<std::string>;

  void put(Value v) {
    {
      std::lock_guard lock(mu_);
      if (value_) return;
      value_ = std::move(v);
    }
    cv_.notify_all();
  }
  // Takes the value when it comes within the limit.
  std::optional<Value> take_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return value_.has_value(); })) return std::nullopt;
    auto v = std::move(*value_);
    value_.reset();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Value> value_;
};

}  // namespace qv::tunnel
