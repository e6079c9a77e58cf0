/*
 * Checks the lock's rules in two ways: the static assertions fail the build if the proof could be
 * had without a hold, and the tests run real holds for exclusion, guarded values and the count.
 */
#include "qv/watch/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

namespace qv::watch {
namespace {

using namespace std::chrono_literals;

// The proof cannot be made or kept without holding the lock.
static_assert(!std::is_default_constructible_v<Locked>);
static_assert(!std::is_copy_constructible_v<Locked>);
static_assert(!std::is_move_constructible_v<Locked>);
static_assert(!std::is_default_constructible_v<Hold>);
static_assert(!std::is_copy_constructible_v<Hold>);
static_assert(std::is_constructible_v<Hold, RecordLock&>);
// This conversion lets a Hold be passed wherever the proof is asked for.
static_assert(std::is_convertible_v<Hold&, const Locked&>);
static_assert(!std::is_copy_constructible_v<RecordLock>);
// A guarded value is reached with the proof only.
static_assert(std::is_invocable_v<Guarded<int>&, const Hold&>);
static_assert(!std::is_invocable_v<Guarded<int>&>);
// Having the lock object is not enough; it must be held.
static_assert(!std::is_invocable_v<Guarded<int>&, RecordLock&>);

TEST(RecordLock, AHoldKeepsOthersOutUntilItEnds) {
  RecordLock mu;
  std::atomic<bool> in{false};
  // Declared outside the block so that the join comes after the hold ends; joining inside would
  // deadlock.
  std::thread other;
  {
    Hold l(mu);
    other = std::thread([&] {
      Hold mine(mu);
      in = true;
    });
    // Gives the other thread time to reach the lock. A slow start cannot fail the check, since
    // `in` stays false either way.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(in) << "a second hold waits for the first";
  }
  other.join();
  EXPECT_TRUE(in);
}

TEST(RecordLock, AGuardedValueIsTheSameUnderEveryHold) {
  RecordLock mu;
  Guarded<std::vector<int>> values;
  {
    Hold l(mu);
    values(l).push_back(7);
  }
  Hold l(mu);
  EXPECT_EQ(values(l), std::vector<int>{7});
}

TEST(RecordLock, EveryHoldButOneToReadIsCounted) {
  RecordLock mu;
  uint64_t first = 0;
  {
    Hold l(mu);
    first = mu.holds(l);
  }
  {
    Hold l(mu, Hold::toRead);
    EXPECT_EQ(mu.holds(l), first) << "a hold to read leaves the count";
  }
  Hold l(mu);
  // Only this hold adds one; the one to read added nothing.
  EXPECT_EQ(mu.holds(l), first + 1);
}

}  // namespace
}  // namespace qv::watch
