/*
 * Keeps the newest version text in memory and refreshes it on a worker thread. Get checks the
 * cache's channel and age under mu_ and may start refresh, which fetches without the lock and
 * takes it again to store the result. fetching_ allows one fetch at a time, and Settle waits for
 * it to clear.
 */
#include "qv/upgrade/latest.h"

#include "qv/upgrade/channel.h"
#include "qv/upgrade/site.h"

namespace qv::upgrade {

using namespace std::chrono_literals;

// An empty fetch or now, or an every of zero or less, falls back to FetchLatest, the steady clock
// or one hour.
Latest::Latest(std::string os, std::string version, FetchFn fetch, std::chrono::milliseconds every,
               std::function<Clock::time_point()> now)
    : os_(std::move(os)),
      version_(std::move(version)),
      fetch_(fetch ? std::move(fetch) : FetchFn(FetchLatest)),
      every_(every.count() > 0 ? every : std::chrono::milliseconds(1h)),
      now_(now ? std::move(now) : [] { return Clock::now(); }) {}

// stop_ is the fetch's cancel flag, so it is raised before the join, which must end before the
// members refresh uses are destroyed.
Latest::~Latest() {
  stop_->store(true);
  if (worker_.joinable()) worker_.join();
}

std::string Latest::Get() {
  std::lock_guard lock(mu_);
  std::string channel = Channel(version_);
  if (channel != channel_) {
    v_.clear();
    at_.reset();
    channel_ = channel;
  }
  if (!fetching_ && (!at_ || now_() - *at_ >= every_)) {
    fetching_ = true;
    // The last fetch has ended (fetching_ was clear): its thread only returns.
    if (worker_.joinable()) worker_.join();
    worker_ = std::jthread([this] { refresh(); });
  }
  return v_;
}

void Latest::refresh() {
  std::string channel;
  {
    std::lock_guard lock(mu_);
    channel = channel_;
  }
  base::Context ctx = base::Context::WithTimeout(15s);
  ctx.cancelled = stop_;
  auto r = fetch_(ctx, os_, channel);
  std::lock_guard lock(mu_);
  fetching_ = false;
  // A result for a channel left during the fetch is dropped; at_ is then still empty, so the next
  // Get fetches again.
  if (channel == channel_) {
    if (r && !r->empty()) {
      v_ = *r;
      at_ = now_();
    } else {
      // Due again ten minutes from now with the hour's age.
      at_ = now_() - every_ + 10min;
    }
  }
  idle_.notify_all();
}

void Latest::Settle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return !fetching_; });
}

}  // namespace qv::upgrade
