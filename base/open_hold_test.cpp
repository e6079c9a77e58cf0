/*
 * Checks open_hold against a table: zero failures give no hold, the fifth lands exactly on 240 s,
 * and 1000 stays there.
 */
#include "base/open_hold.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(OpenHold, GrowsFromTheFirstHoldAndStaysWithinItsBound) {
  struct {
    uint32_t failures;
    int64_t seconds;
  } cases[] = {{0, 0}, {1, 15}, {2, 30}, {3, 60}, {4, 120}, {5, 240}, {6, 240}, {1000, 240}};
  for (const auto& c : cases)
    EXPECT_EQ(open_hold(c.failures), std::chrono::seconds(c.seconds)) << c.failures;
}

}  // namespace
}  // namespace base
