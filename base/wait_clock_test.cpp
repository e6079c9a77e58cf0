#include "base/wait_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/testing/manual_clock.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

TEST(RealClock, IsTheSteadyClockAndBlocksForWhatIsLeft) {
  const auto before = std::chrono::steady_clock::now();
  const auto now = RealClock().now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::chrono::steady_clock::now());
  EXPECT_FALSE(RealClock().manual());
  EXPECT_EQ(RealClock().moves(), 0u);
  // Rounded up, and never less than a millisecond.
  const auto far = RealClock().blockFor(RealClock().now() + 10s);
  EXPECT_GT(far, 9s);
  EXPECT_LE(far, 10s);
  EXPECT_EQ(RealClock().blockFor(RealClock().now() - 1s), 1ms);
  EXPECT_EQ(RealClock().blockFor(RealClock().now() + 1us), 1ms);

  // Its condition's waits are the standard ones: a notify ends one, the
  // deadline another, never before it.
  std::mutex mu;
  ClockCondition cv(mu);
  bool ready = false;
  std::jthread notifier([&] {
    std::lock_guard lock(mu);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, {}, 10s, [&] { return ready; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(cv.wait_for(lock, {}, 30ms, [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

// A waiter on its own thread, with what it returned.
struct Waiter {
  std::mutex mu;
  ManualClock& clock;
  ClockCondition cv{mu, clock};
  bool ready = false;
  std::promise<bool> result;
  std::future<bool> ended = result.get_future();
  std::jthread thread;

  explicit Waiter(ManualClock& c) : clock(c) {}
  void until(WaitClock::time_point deadline) {
    thread = std::jthread([this, deadline](std::stop_token stop) {
      std::unique_lock lock(mu);
      result.set_value(deadline == WaitClock::time_point::max()
                           ? cv.wait(lock, stop, [&] { return ready; })
                           : cv.wait_until(lock, stop, deadline, [&] { return ready; }));
    });
  }
  bool running() { return ended.wait_for(0s) == std::future_status::timeout; }
  bool ends() { return ended.wait_for(20s) == std::future_status::ready; }
};

TEST(ManualClock, MovesOnlyByHandAndWakesEachWaitToLookAgain) {
  ManualClock clock;
  const auto start = clock.now();
  EXPECT_TRUE(clock.manual());
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.now(), start);
  clock.advance(250ms);
  EXPECT_EQ(clock.now(), start + 250ms);
  EXPECT_EQ(clock.moves(), 1u);

  struct Case {
    const char* name;
    std::vector<WaitClock::duration> moves;  // each taken before the next
    bool ends;
  } cases[] = {
      {"short of the deadline", {400ms, 599ms}, false},
      {"at the deadline", {400ms, 600ms}, true},
      {"past it at once", {5s}, true},
  };
  for (const auto& c : cases) {
    Waiter w(clock);
    const auto deadline = clock.now() + 1s;
    w.until(deadline);
    ASSERT_TRUE(clock.settled(1)) << c.name;
    EXPECT_EQ(clock.waits(), std::vector{deadline}) << c.name;
    for (auto d : c.moves) {
      ASSERT_TRUE(w.running()) << c.name;
      clock.advance(d);
      if (!c.ends || d != c.moves.back()) {
        ASSERT_TRUE(clock.settled(1)) << c.name;
      }
    }
    if (!c.ends) {
      EXPECT_TRUE(w.running()) << c.name << ": the wait goes on";
      EXPECT_EQ(clock.waits(), std::vector{deadline}) << c.name;
      clock.advance(1ms);
    }
    ASSERT_TRUE(w.ends()) << c.name;
    EXPECT_FALSE(w.ended.get()) << c.name << ": ended by the time";
    EXPECT_TRUE(clock.waits().empty()) << c.name;
  }
}

TEST(ManualClock, ANotifyOrAStopEndsAWaitBeforeItsDeadline) {
  ManualClock clock;
  for (const bool timed : {true, false}) {
    SCOPED_TRACE(timed ? "timed" : "untimed");
    Waiter told(clock);
    told.until(timed ? clock.now() + 1s : WaitClock::time_point::max());
    ASSERT_TRUE(clock.settled(1));
    EXPECT_EQ(clock.waits().front() == WaitClock::time_point::max(), !timed);
    // An untimed wait takes each move too, and blocks again.
    clock.advance(2s);
    if (!timed) {
      ASSERT_TRUE(clock.settled(1));
      EXPECT_TRUE(told.running());
      {
        std::lock_guard lock(told.mu);
        told.ready = true;
      }
      told.cv.notify_all();
      ASSERT_TRUE(told.ends());
      EXPECT_TRUE(told.ended.get());
    } else {
      ASSERT_TRUE(told.ends());
      EXPECT_FALSE(told.ended.get());
    }

    Waiter stopped(clock);
    stopped.until(timed ? clock.now() + 1s : WaitClock::time_point::max());
    ASSERT_TRUE(clock.settled(1));
    stopped.thread.request_stop();
    ASSERT_TRUE(stopped.ends());
    EXPECT_FALSE(stopped.ended.get());
  }
}

// A move that comes while the waiter looks at the clock is not lost: moves
// that never wait for the waiter still end its wait.
TEST(ManualClock, NoMoveIsLostToAWaiterBetweenItsLookAndItsWait) {
  ManualClock clock;
  for (int round = 0; round < 20; ++round) {
    Waiter w(clock);
    w.until(clock.now() + 100ms);
    for (int i = 0; i < 100; ++i) clock.advance(1ms);
    ASSERT_TRUE(w.ends()) << "round " << round;
    EXPECT_FALSE(w.ended.get());
  }
}

TEST(ManualClock, AWakeIsCalledOnEachMoveWhileItLives) {
  ManualClock clock;
  std::atomic<int> woken = 0;
  {
    WaitClock::Wake wake(clock, [&] { ++woken; });
    clock.advance(1s);
    clock.advance(0s);
    EXPECT_EQ(woken, 2);
  }
  clock.advance(1s);
  EXPECT_EQ(woken, 2) << "let go";
  // The real clock keeps no wake, and no wait is ever parked on it.
  WaitClock::Wake real(RealClock(), [&] { ++woken; });
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace base
