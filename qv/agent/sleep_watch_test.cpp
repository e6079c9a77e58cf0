#include "qv/agent/sleep_watch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/testing/eventually.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;

TEST(SleptFrom, OnlyAWallClockThirtySecondsAheadIsASleep) {
  const int64_t prev = 1'700'000'000'000;
  struct Case {
    const char* name;
    int64_t wallElapsed;
    std::chrono::milliseconds steadyElapsed;
    std::optional<Slept> want;
  } cases[] = {
      {"ticks 10 s apart on both clocks", 10'000, 10s, std::nullopt},
      {"29 s between the clocks", 39'000, 10s, std::nullopt},
      {"30 s between the clocks", 40'000, 10s, Slept{prev + 10'000, prev + 40'000}},
      {"an hour asleep", 3'610'000, 10s, Slept{prev + 10'000, prev + 3'610'000}},
      {"the wall clock set back", -60'000, 10s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sleptFrom(prev, prev + c.wallElapsed, c.steadyElapsed);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->from, c.want->from);
      EXPECT_EQ(got->to, c.want->to);
    }
  }
}

TEST(WatchSleep, LogsAndReportsEachSleepOnce) {
  // Each tick's clocks: the steady clock moves 10 s a tick, the wall clock
  // too except across one 30-s gap.
  const int64_t start = 1'700'000'000'000;
  const auto steady0 = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<Tick> ticks = {{start, steady0},
                             {start + 10'000, steady0 + 10s},
                             {start + 49'000, steady0 + 20s},   // 29 s ahead: no
                             {start + 89'000, steady0 + 30s}};  // 30 s ahead: yes
  std::mutex mu;
  size_t next = 0;
  std::vector<std::string> lines;
  std::vector<std::pair<int64_t, int64_t>> reports;
  SleepWatchOptions o;
  o.every = 1ms;
  o.now = [&] {
    std::lock_guard lock(mu);
    Tick t = ticks[std::min(next, ticks.size() - 1)];
    if (next < ticks.size()) ++next;
    return t;
  };
  o.logf = [&](const std::string& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  };
  o.report = [&](int64_t from, int64_t to) {
    std::lock_guard lock(mu);
    reports.emplace_back(from, to);
  };
  {
    std::jthread watch([&](std::stop_token stop) { watchSleep(stop, o); });
    ASSERT_TRUE(base::testing::eventually([&] {
      std::lock_guard lock(mu);
      return next == ticks.size();
    }));
    std::this_thread::sleep_for(20ms);  // further ticks see no time pass at all
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_pair(start + 59'000, start + 89'000));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], sleptLine({start + 59'000, start + 89'000}));
  EXPECT_TRUE(lines[0].starts_with("the machine slept from ")) << lines[0];
}

}  // namespace
}  // namespace qv::agent
