#include "base/net/lazy_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/manual_clock.h"

namespace base::net {
namespace {

using namespace std::chrono_literals;
using base::testing::eventually;

// An event loop on a thread of its own, and a limit on it.
struct Loop {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep =
      boost::asio::make_work_guard(io);
  std::jthread thread{[this] { io.run(); }};
  std::atomic<int> late = 0;
  std::shared_ptr<LazyDeadline> limit;

  explicit Loop(const WaitClock& clock) {
    on([&] {
      limit = std::make_shared<LazyDeadline>(
          io.get_executor(), [this] { ++late; }, clock);
    });
  }
  ~Loop() {
    on([&] {
      limit->stop();
      limit.reset();
    });
    keep.reset();
  }
  // Runs `f` on the loop, after what was posted before it, and waits for it.
  template <class F>
  void on(F f) {
    std::promise<void> done;
    boost::asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
  bool passed() {
    bool p = false;
    on([&] { p = limit->passed(); });
    return p;
  }
};

TEST(LazyDeadline, ByAManualClockALimitPassesWhenTheClockReachesTheLastOneSet) {
  testing::ManualClock clock;
  Loop loop(clock);
  const auto start = clock.now();
  loop.on([&] { loop.limit->set(1s); });
  EXPECT_EQ(clock.deadlines(), std::vector{start + 1s});
  clock.advance(600ms);
  ASSERT_TRUE(clock.settled(1));
  EXPECT_EQ(loop.late, 0);
  // Set again: the first limit's time passes with nothing late.
  loop.on([&] { loop.limit->set(1s); });
  clock.advance(400ms);
  ASSERT_TRUE(clock.settled(1));
  EXPECT_EQ(clock.waits(), std::vector{start + 1600ms});
  EXPECT_EQ(loop.late, 0);
  EXPECT_FALSE(loop.passed());
  clock.advance(600ms);
  ASSERT_TRUE(eventually([&] { return loop.late == 1; }, 10s));
  EXPECT_TRUE(loop.passed());
  EXPECT_TRUE(clock.deadlines().empty()) << "let go once it passed";

  // A limit cleared never passes, nor one stopped.
  for (const bool stop : {false, true}) {
    loop.on([&] {
      loop.limit->set(1s);
      stop ? loop.limit->stop() : loop.limit->clear();
    });
    EXPECT_TRUE(clock.deadlines().empty());
    clock.advance(5s);
    loop.on([] {});  // after the move's look
    EXPECT_EQ(loop.late, 1) << (stop ? "stopped" : "cleared");
  }
}

TEST(LazyDeadline, ByTheRealClockALimitPassesOnItsTimer) {
  Loop loop(RealClock());
  loop.on([&] { loop.limit->set(20ms); });
  EXPECT_TRUE(eventually([&] { return loop.late == 1; }, 10s));
  EXPECT_TRUE(loop.passed());
}

}  // namespace
}  // namespace base::net
