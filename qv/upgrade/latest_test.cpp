/*
 * Drives Latest with a fetch function and a clock that the test controls, so hold and now decide
 * the timing. The fetch records what it was asked and answers from a shared string, both guarded
 * by mu. Settle marks the points where the worker has stored its result and the test may look.
 */
#include "qv/upgrade/latest.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/upgrade/channel.h"

namespace qv::upgrade {
namespace {

using namespace std::chrono_literals;

TEST(Latest, AnswersAtOnceFetchesOnceAndRetriesTenMinutesAfterAFailure) {
  base::testing::TempDir dir;
  base::testing::ScopedEnv home("QUORVEL_HOME", dir / "home");
  std::mutex mu;
  std::vector<std::string> asked;
  std::string answer;
  std::atomic<bool> hold{true};
  auto now = Latest::Clock::now();
  // Declared after everything its functions capture, so its destructor joins the worker while
  // those variables still exist.
  Latest l(
      "windows", "0.4.0",
      [&](const base::Context&, std::string_view os,
          std::string_view channel) -> base::Result<std::string> {
        while (hold) std::this_thread::sleep_for(1ms);
        std::lock_guard lock(mu);
        asked.push_back(std::string(os) + " " + std::string(channel));
        if (answer.empty()) return base::fail("down");
        return answer;
      },
      {}, [&] { return now; });

  EXPECT_EQ(l.Get(), "") << "never waits for the network";
  EXPECT_EQ(l.Get(), "") << "a second Get starts no second fetch";
  // The fetch loops until hold clears, so this must come before Settle, which would otherwise wait
  // forever.
  hold = false;
  l.Settle();
  EXPECT_EQ(asked, std::vector<std::string>{"windows stable"});

  {
    std::lock_guard lock(mu);
    answer = "0.4.1";
  }
  // The worker reads now without a lock, so it moves only after Settle. The failure set at_ 50
  // minutes back: 9 minutes on, the age is 59 minutes and not due; at 11 it is 61 and due.
  now += 9min;
  l.Get();
  l.Settle();
  EXPECT_EQ(asked.size(), 1u) << "not yet due after a failure";
  now += 2min;
  l.Get();
  l.Settle();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(l.Get(), "0.4.1");

  ASSERT_TRUE(SetChannel("rc"));
  {
    std::lock_guard lock(mu);
    answer = "";
  }
  EXPECT_EQ(l.Get(), "") << "a channel change drops the cached version";
  l.Settle();
  EXPECT_EQ(asked.back(), "windows rc");
}

}  // namespace
}  // namespace qv::upgrade
