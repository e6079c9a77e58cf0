// The store's own thread: it writes index.json behind the creates, only
// the latest bytes (a burst of creates costs a write every 20 ms), and
// sweeps old temporaries once the creates pause, so neither is on a
// request's way. A create hands
// it the index once its note and record are written; should the share stop
// before the index is, the next start puts those entries back from the
// records and the notes' qv-ids (VaultNotes::recoverLocked).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace qv::docs {

class StoreThread {
 public:
  // index.json's latest bytes, numbered by `numberLocked` under the
  // store's lock (`latest` takes that lock); nothing without an index.
  struct Numbered {
    uint64_t n = 0;
    std::string bytes;
  };
  struct Jobs {
    std::function<std::optional<Numbered>()> latest;
    std::function<base::Status(std::string_view bytes)> write;
    std::function<void()> sweep;
  };
  explicit StoreThread(Jobs jobs) : jobs_(std::move(jobs)) {}
  // Writes the index still due (a clean stop loses nothing) and joins.
  ~StoreThread();
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // The next number of the index's bytes; under the store's lock.
  uint64_t numberLocked() { return ++numbered_; }
  // Writes bytes numbered under the store's lock now, unless later ones are
  // written already.
  base::Status write(const Numbered& b);
  // The index changed: its bytes are written soon, on this thread.
  void indexDue() { ask(&StoreThread::indexDue_); }
  void sweepDue() { ask(&StoreThread::sweepDue_); }
  // Returns once what was due before the call is done (a sweep waiting
  // for the creates to pause runs at once).
  void flush();

 private:
  void ask(bool StoreThread::*job);
  void run();
  void writeLatest();

  Jobs jobs_;
  uint64_t numbered_ = 0;  // under the store's lock
  std::mutex fileMu_;      // one write of index.json at a time
  uint64_t written_ = 0;   // the number of the bytes on disk, under fileMu_
  std::mutex mu_;
  std::condition_variable cv_, doneCv_;
  bool indexDue_ = false, sweepDue_ = false, retry_ = false, stop_ = false;
  uint64_t asked_ = 0, done_ = 0;
  int flushing_ = 0;                                 // flushes waiting
  std::chrono::steady_clock::time_point nextWrite_;  // the earliest next write
  // When the asks have been quiet long enough for the sweep, and when it
  // runs however busy the store is.
  std::chrono::steady_clock::time_point quietAt_, sweepBy_;
  std::thread thread_;
};

}  // namespace qv::docs
