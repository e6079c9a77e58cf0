#include "base/wait_clock.h"

#include <algorithm>

namespace base {

namespace {

class Real final : public WaitClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::milliseconds blockFor(time_point deadline) const override {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - now()));
  }
};

}  // namespace

const WaitClock& RealClock() {
  static const Real clock;
  return clock;
}

WaitClock::Wake::Wake(const WaitClock& clock, std::function<void()> wake)
    : clock_(clock), id_(clock.addWake(std::move(wake))) {}

WaitClock::Wake::~Wake() {
  clock_.dropWake(id_);
}

WaitClock::Waiting::Waiting(const WaitClock& clock, uint64_t seen, time_point deadline)
    : clock_(clock) {
  clock_.parked(this, seen, deadline);
}

void WaitClock::Waiting::again(uint64_t seen, time_point deadline) {
  clock_.parked(this, seen, deadline);
}

WaitClock::Waiting::~Waiting() {
  clock_.unparked(this);
}

}  // namespace base
