// The watcher's one lock as a type. The functions that need it held take a
// `const Locked&`, and only a `Hold` of the lock is one, so calling such a
// function without the lock does not compile; the values it guards are
// `Guarded` and reached only with the proof, likewise.
#pragma once

#include <mutex>

namespace qv::watch {

class Hold;

// The lock itself: a mutex that only a Hold takes.
class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  friend class Hold;
  std::mutex mu_;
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
// then `publish(l, pane)`.
class Hold : public Locked {
 public:
  explicit Hold(RecordLock& lock) : guard_(lock.mu_) {}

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
