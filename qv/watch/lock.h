// The watcher's one lock as a type. The functions that need it held take a
// `const Locked&`, and only a `Hold` of the lock is one, so calling such a
// function without the lock does not compile; the values it guards are
// `Guarded` and reached only with the proof, likewise.
#pragma once

#include <cstdint>
#include <mutex>

namespace qv::watch {

class Hold;

class Locked;

// The lock itself: a mutex that only a Hold takes, with the count of the
// holds that may have changed what it guards.
class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  // Moves with every Hold but those taken to read only: while it stands
  // still, nothing the lock guards has changed.
  uint64_t holds(const Locked&) const { return holds_; }

 private:
  friend class Hold;
  std::mutex mu_;
  uint64_t holds_ = 0;
};

// The proof that the lock is held. It cannot be made, copied or kept apart
// from the Hold that it is part of.
class Locked {
 public:
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  friend class Hold;
  Locked() = default;
  ~Locked() = default;
};

// Holds the lock for its scope, and is the proof of it: `Hold l(mu_);`
// then `publish(l, pane)`. `Hold l(mu_, Hold::toRead)` promises to change
// nothing, and so leaves the lock's count of holds where it was.
class Hold : public Locked {
 public:
  struct ToRead {};
  static constexpr ToRead toRead{};
  explicit Hold(RecordLock& lock) : guard_(lock.mu_) { ++lock.holds_; }
  Hold(RecordLock& lock, ToRead) : guard_(lock.mu_) {}

 private:
  std::lock_guard<std::mutex> guard_;
};

// A value that only the proof reaches: `panes_(l).find(id)`.
template <class T>
class Guarded {
 public:
  T& operator()(const Locked&) { return value_; }
  const T& operator()(const Locked&) const { return value_; }

 private:
  T value_{};
};

}  // namespace qv::watch
