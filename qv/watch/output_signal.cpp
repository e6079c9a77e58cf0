/*
 * Keeps a chunk count per watched pane under one mutex, and each wait sleeps until that count
 * differs from the one its watch last saw. The first watch of a pane creates the count and the
 * last one to close erases it. Open the watch before causing the output, or that output may go
 * uncounted.
 */
#include "qv/watch/output_signal.h"

#include <algorithm>

namespace qv::watch {

using namespace std::chrono_literals;

namespace {

// Output that keeps coming within this long is one redraw.
constexpr auto kSettle = 30ms;

}  // namespace

OutputSignal::Watch::Watch(OutputSignal& signal, std::string pane)
    : signal_(signal), pane_(std::move(pane)) {
  std::lock_guard l(signal_.mu_);
  Count& c = signal_.panes_[pane_];
  ++c.watches;
  seen_ = c.chunks;
  ++signal_.watches_;
}

OutputSignal::Watch::~Watch() {
  std::lock_guard l(signal_.mu_);
  --signal_.watches_;
  auto it = signal_.panes_.find(pane_);
  if (it != signal_.panes_.end() && --it->second.watches == 0) signal_.panes_.erase(it);
}

bool OutputSignal::Watch::Wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock l(signal_.mu_);
  const Count& c = signal_.panes_[pane_];  // kept while this watch is open
  if (!signal_.cv_.wait_until(l, until, [&] { return c.chunks != seen_; })) return false;
  for (;;) {
    seen_ = c.chunks;
    // Each chunk restarts the 30 ms, but never past `until`: with a 100 ms limit and a chunk every
    // 20 ms, the wait returns true at 100 ms.
    auto settle = std::min(until, std::chrono::steady_clock::now() + kSettle);
    if (!signal_.cv_.wait_until(l, settle, [&] { return c.chunks != seen_; })) break;
  }
  return true;
}

void OutputSignal::Note(const std::string& pane) {
  if (watches_.load(std::memory_order_relaxed) == 0) return;
  {
    std::lock_guard l(mu_);
    auto it = panes_.find(pane);
    if (it == panes_.end()) return;
    ++it->second.chunks;
  }
  // One condition variable serves the watches of all panes, so waking a single waiter could pick
  // one whose count did not move.
  cv_.notify_all();
}

}  // namespace qv::watch
