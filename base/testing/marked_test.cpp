#include "base/testing/marked.h"

#include <gtest/gtest.h>

#include <csignal>

#include "base/spawn.h"
#include "base/testing/eventually.h"

namespace base::testing {
namespace {

TEST(Marked, OnlyAProcessCarryingTheMarkIsSignalled) {
  auto c = spawn({.argv = {"sleep", "60"}, .env_set = {"QV_TEST_MARK=one"}});
  ASSERT_TRUE(c);
  // Once it runs `sleep`: until then it carries its parent's environment.
  ASSERT_TRUE(eventually([&] { return marked(c->pid, "QV_TEST_MARK=one"); }));
  // Neither another value, a prefix of it, nor the variable's name alone.
  for (const char* other : {"QV_TEST_MARK=two", "QV_TEST_MARK=on", "QV_TEST_MARK", ""}) {
    EXPECT_FALSE(marked(c->pid, other)) << other;
    EXPECT_FALSE(signal_marked(c->pid, SIGKILL, other)) << other;
  }
  EXPECT_TRUE(marked(c->pid, "QV_TEST_MARK=one")) << "still running";
  EXPECT_TRUE(end_marked(c->pid, "QV_TEST_MARK=one"));
  // Ended but not yet reaped: a zombie carries nothing.
  EXPECT_FALSE(marked(c->pid, "QV_TEST_MARK=one"));
  EXPECT_FALSE(signal_marked(c->pid, SIGKILL, "QV_TEST_MARK=one"));
  EXPECT_EQ(wait_child(c->pid), 128 + SIGTERM);
  EXPECT_TRUE(end_marked(c->pid, "QV_TEST_MARK=one")) << "nothing left to end";
}

}  // namespace
}  // namespace base::testing
