#include <gtest/gtest.h>

#include "qv/actions/actions.h"

namespace qv::actions {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(RateLimited, Answers) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    std::string body;
    bool limited;
    int64_t retry;
    std::optional<int64_t> reset;
  } cases[] = {
      {"429 retry-after", {{"retry-after", "30"}}, "", true, 30, std::nullopt},
      {"403 remaining 0 with a reset",
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1798761600"}},
       "",
       true,
       0,
       1798761600},
      {"remaining 0, reset no number",
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "soon"}},
       "",
       true,
       0,
       std::nullopt},
      {"remaining 12",
       {{"x-ratelimit-remaining", "12"}},
       "Resource not accessible",
       false,
       0,
       std::nullopt},
      {"empty remaining", {{"x-ratelimit-remaining", ""}}, "", false, 0, std::nullopt},
      {"body says so", {}, "API rate limit exceeded for 1.2.3.4", true, 0, std::nullopt},
      {"retry-after 0", {{"retry-after", "0"}}, "", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    RateLimit r = rateLimited(c.headers, c.body);
    EXPECT_EQ(r.limited, c.limited) << c.name;
    EXPECT_EQ(r.retryAfter.count(), c.retry) << c.name;
    ASSERT_EQ(r.reset.has_value(), c.reset.has_value()) << c.name;
    if (c.reset) {
      EXPECT_EQ(std::chrono::duration_cast<seconds>(r.reset->time_since_epoch()).count(), *c.reset);
    }
  }
}

TEST(BackOff, PerHostSteps) {
  Actions a;
  auto near = [](std::optional<system_clock::time_point> t, seconds want) {
    if (!t) return false;
    auto d = *t - system_clock::now();
    return d > want - seconds(5) && d <= want;
  };
  EXPECT_FALSE(a.limitedUntil("github.com"));
  a.backOff("github.com", seconds(30), std::nullopt);
  EXPECT_TRUE(near(a.limitedUntil("github.com"), seconds(30)));
  EXPECT_FALSE(a.limitedUntil("ghe.example.com"));
  // Without a time the step doubles from 60 s to at most 15 minutes.
  for (int s : {60, 120, 240, 480, 900, 900}) {
    a.backOff("github.com", seconds(0), std::nullopt);
    EXPECT_TRUE(near(a.limitedUntil("github.com"), seconds(s))) << s;
  }
  auto reset = system_clock::now() + seconds(100);
  a.backOff("github.com", seconds(0), reset);
  EXPECT_EQ(a.limitedUntil("github.com"), reset);
  a.backOff("github.com", seconds(0), system_clock::now() - seconds(1));
  EXPECT_FALSE(a.limitedUntil("github.com"));
  // A good read starts the steps again.
  a.clearLimit("github.com");
  a.backOff("github.com", seconds(0), std::nullopt);
  EXPECT_TRUE(near(a.limitedUntil("github.com"), seconds(60)));
}

TEST(ErrLine, FirstNonBlankLine) {
  EXPECT_EQ(errLine(Err{Err::Exit, 4, "\n  HTTP 502: Bad Gateway  \nmore", {}}),
            "HTTP 502: Bad Gateway");
  EXPECT_EQ(errLine(Err{Err::Exit, 4, "", {}}), "exit status 4");
  EXPECT_EQ(errLine(Err{Err::Other, -1, {}, "\n gh printed something else: x\ny"}),
            "gh printed something else: x");
  EXPECT_EQ(errLine(Err{Err::TimedOut}), "timed out");
}

}  // namespace
}  // namespace qv::actions
