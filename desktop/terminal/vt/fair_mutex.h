// The terminal's fair lock: whoever wants the terminal takes the queue lock,
// then the data lock, then lets the queue lock go. A reader that feeds
// output chunk after chunk therefore cannot starve the UI thread: once the
// UI thread waits on the queue, the reader's next turn comes after it.
#pragma once

#include <mutex>

namespace desktop::terminal {

class FairMutex {
 public:
  void lock() {
    std::lock_guard<std::mutex> queue(queue_);
    data_.lock();
  }
  bool try_lock() { return data_.try_lock(); }
  void unlock() { data_.unlock(); }

 private:
  std::mutex queue_;
  std::mutex data_;
};

// A value behind a fair lock; `lock()` answers a guard that reads through.
template <class T>
class FairLocked {
 public:
  template <class... Args>
  explicit FairLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Guard {
   public:
    explicit Guard(FairLocked& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    void unlock() { lock_.unlock(); }

   private:
    std::unique_lock<FairMutex> lock_;
    T* value_;
  };

  Guard lock() { return Guard(*this); }

 private:
  FairMutex mutex_;
  T value_;
};

}  // namespace desktop::terminal
