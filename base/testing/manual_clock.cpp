#include "base/testing/manual_clock.h"

#include <algorithm>

namespace base::testing {

ManualClock::ManualClock() : now_(std::chrono::steady_clock::now()) {}

WaitClock::time_point ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::chrono::milliseconds ManualClock::blockFor(time_point) const {
  // Only a move (or the waiter's own wake) ends it; the bound keeps a lost
  // wake from hanging a test for good.
  return std::chrono::minutes(10);
}

uint64_t ManualClock::moves() const {
  std::lock_guard lock(mu_);
  return moves_;
}

void ManualClock::advance(duration d) {
  std::lock_guard wakes(wakeMu_);
  {
    std::lock_guard lock(mu_);
    now_ += d;
    ++moves_;
  }
  for (const auto& [id, wake] : wakes_) wake();
}

std::vector<WaitClock::time_point> ManualClock::blocked(bool tookLast) const {
  std::lock_guard lock(mu_);
  std::vector<time_point> out;
  for (const auto& [w, p] : parked_)
    if (!tookLast || p.seen == moves_) out.push_back(p.deadline);
  std::sort(out.begin(), out.end());
  return out;
}

bool ManualClock::settled(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count_if(parked_.begin(), parked_.end(), [&](const auto& p) {
             return p.second.seen == moves_;
           })) >= n;
  });
}

uint64_t ManualClock::addWake(std::function<void()> wake) const {
  std::lock_guard lock(wakeMu_);
  wakes_.emplace(nextWake_, std::move(wake));
  return nextWake_++;
}

void ManualClock::dropWake(uint64_t id) const {
  std::lock_guard lock(wakeMu_);
  wakes_.erase(id);
}

void ManualClock::parked(const Waiting* w, uint64_t seen, time_point deadline) const {
  {
    std::lock_guard lock(mu_);
    parked_[w] = Parked{seen, deadline};
  }
  changed_.notify_all();
}

void ManualClock::unparked(const Waiting* w) const {
  std::lock_guard lock(mu_);
  parked_.erase(w);
}

}  // namespace base::testing
