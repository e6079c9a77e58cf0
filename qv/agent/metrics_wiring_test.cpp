#include "qv/agent/metrics_wiring.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "base/spawn.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;

TEST(MuxRoot, RemembersALiveServerAndLooksAgainOnceAMinute) {
  auto server = base::spawn({.argv = {"sleep", "60"}});
  ASSERT_TRUE(server);
  int finds = 0;
  int answer = server->pid;
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  MuxRoot root([&] { return ++finds, answer; }, [&] { return t; });
  EXPECT_EQ(root.get(), server->pid);
  t += 5s;
  EXPECT_EQ(root.get(), server->pid);
  EXPECT_EQ(finds, 1);  // remembered while it lives
  ::kill(server->pid, SIGKILL);
  base::wait_child(server->pid);
  // Gone: dropped at the next sample, not looked for within the minute.
  answer = 0;
  t += 10s;
  EXPECT_EQ(root.get(), 0);
  EXPECT_EQ(finds, 1);
  t += 44s;  // 59 s after the last look
  EXPECT_EQ(root.get(), 0);
  EXPECT_EQ(finds, 1);
  // A minute after the last look: asked again.
  t += 1s;
  EXPECT_EQ(root.get(), 0);
  EXPECT_EQ(finds, 2);
  t += 30s;
  EXPECT_EQ(root.get(), 0);
  EXPECT_EQ(finds, 2);
}

}  // namespace
}  // namespace qv::agent
