#include "qv/docs/store_thread.h"

#include <chrono>

namespace qv::docs {

namespace {

using Clock = std::chrono::steady_clock;

// How long a failed write of the index waits before it is tried again.
constexpr auto kRetryAfter = std::chrono::seconds(1);
// The least time between two writes: the first change after a quiet spell
// is written at once, a burst of creates once every so often, so that the
// writes of a large index do not take the disk from the creates.
constexpr auto kSpacing = std::chrono::milliseconds(20);
// The sweep reads every folder, and a listing of a folder holds up the
// creates written into it (more the larger the folder): it waits until the
// asks have stopped for this long, but never longer than kSweepWithin.
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kSweepWithin = std::chrono::minutes(1);

}  // namespace

StoreThread::~StoreThread() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

base::Status StoreThread::write(const Numbered& b) {
  std::lock_guard lock(fileMu_);
  // Bytes taken before these may still be on their way: they never land
  // over later ones.
  if (b.n <= written_) return {};
  auto s = jobs_.write(b.bytes);
  if (s) written_ = b.n;
  return s;
}

void StoreThread::writeLatest() {
  auto latest = jobs_.latest();
  if (!latest) return;
  if (!write(*latest)) {
    std::lock_guard lock(mu_);
    retry_ = true;
  }
}

void StoreThread::ask(bool StoreThread::*job) {
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  if (job == &StoreThread::sweepDue_ && !sweepDue_) sweepBy_ = now + kSweepWithin;
  this->*job = true;
  quietAt_ = now + kQuiet;
  ++asked_;
  // Started by the first job: a store that never writes behind has none.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

void StoreThread::flush() {
  std::unique_lock lock(mu_);
  uint64_t want = asked_;
  // A sweep waiting for a quiet spell runs now.
  ++flushing_;
  cv_.notify_all();
  doneCv_.wait(lock, [&] { return done_ >= want; });
  --flushing_;
}

void StoreThread::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    auto sweepAt = [&] {
      return flushing_ > 0 ? Clock::time_point() : std::min(quietAt_, sweepBy_);
    };
    auto sweepNow = [&] { return sweepDue_ && Clock::now() >= sweepAt(); };
    auto due = [&] { return stop_ || indexDue_ || sweepNow(); };
    if (retry_) {
      if (!cv_.wait_for(lock, kRetryAfter, due)) indexDue_ = true;
    } else if (sweepDue_) {
      // Woken at the quiet spell's end, which later asks move on.
      if (!cv_.wait_until(lock, sweepAt(), due)) continue;
    } else {
      cv_.wait(lock, due);
    }
    if (indexDue_) cv_.wait_until(lock, nextWrite_, [&] { return stop_; });
    uint64_t asked = asked_;
    // A stop tries a failed write once more; the sweep can wait for the
    // next start.
    bool index = indexDue_ || (stop_ && retry_), sweep = sweepNow() && !stop_;
    indexDue_ = retry_ = false;
    if (sweep) sweepDue_ = false;
    lock.unlock();
    // Creates that came meanwhile are in the bytes taken now: one write.
    if (index) writeLatest();
    if (sweep) jobs_.sweep();
    lock.lock();
    if (index) nextWrite_ = std::chrono::steady_clock::now() + kSpacing;
    // What was asked is done once no sweep waits.
    if (!sweepDue_ || stop_) done_ = asked;
    doneCv_.notify_all();
    if (stop_ && !indexDue_) return;
  }
}

}  // namespace qv::docs
