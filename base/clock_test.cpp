#include "base/clock.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"

namespace base {
namespace {

TEST(Rfc3339, ParsesZonesAndFractions) {
  struct {
    const char* text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-16T19:39:39Z", 1797449979000},
      {"2026-12-16T19:39:39.5Z", 1797449979500},
      {"2026-12-16T19:39:39.123456789Z", 1797449979123},
      {"2026-12-16T20:39:39+01:00", 1797449979000},
      {"2026-12-16T14:09:39-05:30", 1797449979000},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-02-29T12:00:00Z", 1709208000000},
      {"2026-12-16T19:39:39", std::nullopt},   // no zone
      {"2026-13-16T19:39:39Z", std::nullopt},  // month 13
      {"2026-02-29T12:00:00Z", std::nullopt},  // not a leap year
      {"2026-04-31T12:00:00Z", std::nullopt},  // April has 30 days
      {"2026-12-16T19:39:39.Z", std::nullopt},
      {"2026-12-16T19:39:39Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.ms) << c.text;
}

TEST(Rfc3339, FormatsAndRoundTrips) {
  EXPECT_EQ(rfc3339_utc(1797449979999), "2026-12-16T19:39:39Z");
  EXPECT_EQ(rfc3339_utc(-1), "1969-12-31T23:59:59Z");
  testing::ScopedEnv tz("TZ", "Asia/Kolkata");
  ::tzset();
  std::string local = rfc3339_local(1797449979000);
  EXPECT_EQ(local, "2026-12-17T01:09:39+05:30");
  EXPECT_EQ(parse_rfc3339(local), 1797449979000);
}

TEST(Clock, NowIsUnixMilliseconds) {
  int64_t now = now_ms();
  EXPECT_GT(now, 1700000000000);  // after 2023
  EXPECT_LT(now, 4102444800000);  // before 2100
}

}  // namespace
}  // namespace base
