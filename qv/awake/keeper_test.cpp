/*
 * Runs the keeper against a fake hold whose counters show how many holds were taken, ended and are
 * still live. The tests drive Want, Possible and the destructor, then compare those counters with
 * the answers and the log lines. Where a fake is used it is declared before its keeper, so it is
 * still there when the keeper's destructor calls a release.
 */
#include "qv/awake/keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qv::awake {
namespace {

// A hold function that counts its holds and can be told to refuse.
struct FakeHold {
  std::atomic<int> taken{0}, live{0}, released{0};
  std::atomic<bool> refuse{false};
  Hold fn() {
    // The hold and its release both write to this object through `this`, so it must outlive them.
    // A refusal returns before any counter moves.
    return [this]() -> base::Result<Release> {
      if (refuse) return base::fail("no bus");
      ++taken;
      ++live;
      return Release([this] {
        --live;
        ++released;
      });
    };
  }
};

TEST(AwakeKeeper, WantTakesOneHoldAndReleasesIt) {
  FakeHold h;
  std::vector<std::string> log;
  Keeper k(h.fn(), [&](const std::string& l) { log.push_back(l); });
  k.Want(false);  // nothing held: nothing
  EXPECT_EQ(h.released, 0);
  k.Want(true);
  k.Want(true);
  EXPECT_EQ(h.taken, 1);
  EXPECT_TRUE(k.Holding());
  EXPECT_TRUE(k.Possible());  // while holding, without a second hold
  EXPECT_EQ(h.taken, 1);
  k.Want(false);
  EXPECT_FALSE(k.Holding());
  EXPECT_EQ(h.live, 0);
  k.Want(true);  // a fresh hold
  EXPECT_EQ(h.taken, 2);
  EXPECT_TRUE(log.empty());
}

TEST(AwakeKeeper, AFailedHoldIsLoggedOnceAndTriedAgain) {
  FakeHold h;
  h.refuse = true;
  std::vector<std::string> log;
  Keeper k(h.fn(), [&](const std::string& l) { log.push_back(l); });
  k.Want(true);
  k.Want(true);
  EXPECT_FALSE(k.Holding());
  // Two calls failed, yet there is one line.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "qv: cannot keep this machine awake: no bus");
  EXPECT_FALSE(k.Possible());
  h.refuse = false;
  k.Want(true);  // tried again, and now it holds
  EXPECT_TRUE(k.Holding());
  EXPECT_TRUE(k.Possible());
  EXPECT_EQ(log.size(), 1u);
}

TEST(AwakeKeeper, PossibleTriesOnceAndKeepsTheAnswer) {
  FakeHold h;
  Keeper k(h.fn(), nullptr);
  EXPECT_TRUE(k.Possible());
  EXPECT_EQ(h.taken, 1);
  EXPECT_EQ(h.live, 0);  // the trial is released at once
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(k.Possible());
  // Six calls so far have cost one trial.
  EXPECT_EQ(h.taken, 1);
  EXPECT_FALSE(k.Holding());

  FakeHold no;
  no.refuse = true;
  Keeper refused(no.fn(), [](const std::string&) {});
  std::vector<std::thread> askers;
  std::atomic<int> yes{0};
  // Eight callers ask at once; each has to get the refusal, so the sum of yes answers stays 0.
  for (int i = 0; i < 8; ++i) askers.emplace_back([&] { yes += refused.Possible() ? 1 : 0; });
  for (auto& t : askers) t.join();
  EXPECT_EQ(yes, 0);
}

TEST(AwakeKeeper, WithoutAHoldFunctionNothingHolds) {
  Keeper k(nullptr, nullptr);
  k.Want(true);
  EXPECT_FALSE(k.Holding());
  EXPECT_FALSE(k.Possible());
}

TEST(AwakeKeeper, TheEndOfTheKeeperReleases) {
  FakeHold h;
  {
    Keeper k(h.fn(), nullptr);
    k.Want(true);
    EXPECT_EQ(h.live, 1);
  }
  EXPECT_EQ(h.live, 0);
}

}  // namespace
}  // namespace qv::awake
