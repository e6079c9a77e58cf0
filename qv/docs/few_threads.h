// Work spread over a few threads of the caller's own, joined before it
// returns: what a walk reads (a vault's notes, its records) is parsed, and a
// long list encoded, not waited for one at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/cores.h"

namespace qv::docs {

// `work(i)` for every i below n, on at most four threads once there are
// enough to be worth it.
// (`perThread`: how many make another thread worth it)
template <class F>
void onFew(size_t n, F&& work, size_t perThread = 256) {
  const size_t threads =
      std::min<size_t>({4, static_cast<size_t>(base::usable_cores()), n / perThread + 1});
  std::atomic<size_t> next{0};
  // What one of them throws is thrown here, once they all stopped.
  std::mutex failedMu;
  std::exception_ptr failed;
  auto run = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
    } catch (...) {
      next = n;
      std::lock_guard lock(failedMu);
      if (!failed) failed = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
  }
  if (failed) std::rethrow_exception(failed);
}

// `work` on a thread of its own while the caller goes on: join waits for it
// and throws what it threw (the destructor only waits).
class Beside {
 public:
  template <class F>
  explicit Beside(F&& work)
      : thread_([this, work = std::forward<F>(work)]() mutable {
          try {
            work();
          } catch (...) {
            failed_ = std::current_exception();
          }
        }) {}
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  void join() {
    if (thread_.joinable()) thread_.join();
    if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
  }

 private:
  std::exception_ptr failed_;
  std::jthread thread_;  // (last: joined before the rest goes)
};

}  // namespace qv::docs
