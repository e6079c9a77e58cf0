#include "base/testing/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base::testing {
namespace {

using namespace std::chrono_literals;

TEST(Eventually, ReturnsAtTheFirstLookThatHolds) {
  int looks = 0;
  EXPECT_TRUE(eventually([&] { return ++looks > 0; }));
  EXPECT_EQ(looks, 1);

  std::atomic<bool> set{false};
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    set = true;
  });
  EXPECT_TRUE(eventually([&] { return set.load(); }));
  later.join();
}

TEST(Eventually, GivesUpOnceTheLimitHasPassed) {
  int looks = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(eventually([&] { return ++looks < 0; }, 100ms, 10ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_GT(looks, 1) << "it looks again until the limit, and once more at the end";
}

}  // namespace
}  // namespace base::testing
