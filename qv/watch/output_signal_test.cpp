/*
 * Checks waits against output from another thread, from another pane, from before the watch opened
 * and from a pane watched twice. Apart from the first test, output is noted on the waiting thread
 * before the wait, so the results rest on the counts and not on thread timing.
 */
#include "qv/watch/output_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::watch {
namespace {

using namespace std::chrono_literals;

TEST(OutputSignal, AWaitEndsWhenItsPanePrints) {
  OutputSignal signal;
  // Opened before the printer starts, so its chunks count even if all come before the wait.
  OutputSignal::Watch watch(signal, "%1");
  std::jthread printer([&] {
    for (int i = 0; i < 100; ++i) {
      signal.Note("%2");
      signal.Note("%1");
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.Wait(60s)) << "a wait ends on its pane's output";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s) << "once the output is quiet again";
}

TEST(OutputSignal, AWaitWithoutOutputEndsAtItsLimit) {
  OutputSignal signal;
  OutputSignal::Watch watch(signal, "%1");
  signal.Note("%2");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(watch.Wait(50ms)) << "another pane's output is not this pane's";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
}

TEST(OutputSignal, OutputCountsOnlyWhileWatchedAndOnce) {
  OutputSignal signal;
  signal.Note("%1");  // no watch open: not counted
  OutputSignal::Watch watch(signal, "%1");
  EXPECT_FALSE(watch.Wait(10ms)) << "output from before the watch opened";
  signal.Note("%1");
  // The limit is shorter than the 30 ms settle, so the wait ends at 10 ms and still returns true.
  EXPECT_TRUE(watch.Wait(10ms)) << "output between the watch's opening and its wait";
  EXPECT_FALSE(watch.Wait(10ms)) << "output already seen by the last wait";
}

TEST(OutputSignal, TwoWatchesOfOnePaneEachSeeItsOutput) {
  OutputSignal signal;
  OutputSignal::Watch a(signal, "%1");
  {
    OutputSignal::Watch b(signal, "%1");
    signal.Note("%1");
    EXPECT_TRUE(b.Wait(10ms));
  }
  // Closing `b` takes the pane's watches from 2 to 1, so the count stays at 1 while `a` has still
  // seen 0.
  EXPECT_TRUE(a.Wait(10ms)) << "a watch closing leaves the other's count";
  signal.Note("%1");
  EXPECT_TRUE(a.Wait(10ms));
}

}  // namespace
}  // namespace qv::watch
