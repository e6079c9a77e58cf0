#include "base/testing/marked.h"

#include <gtest/gtest.h>

#include <csignal>

#include "base/fs.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"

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

// A process's environment goes before it has ended (its memory is let go
// first, its descriptors after): the end is waited for on the process.
TEST(Marked, EndingWaitsForTheEndNotForTheMarkToGo) {
  // On TERM it wipes the environment it was started with, then runs on.
  TempDir d;
  const std::string ready = d / "ready";
  const std::string script =
      "import ctypes, signal, sys, time\n"
      "env = ctypes.POINTER(ctypes.c_void_p).in_dll(ctypes.CDLL(None), 'environ')\n"
      "def wipe(*_):\n"
      "    i = 0\n"
      "    while env[i]:\n"
      "        ctypes.memset(env[i], 0, len(ctypes.string_at(env[i])))\n"
      "        i += 1\n"
      "    time.sleep(0.5)\n"
      "    raise SystemExit(0)\n"
      "signal.signal(signal.SIGTERM, wipe)\n"
      "open(sys.argv[1], 'w').close()\n"
      "time.sleep(60)\n";
  auto c = spawn({.argv = {"python3", "-c", script, ready}, .env_set = {"QV_TEST_MARK=wipe"}});
  ASSERT_TRUE(c);
  ASSERT_TRUE(eventually([&] { return exists(ready); }));
  ASSERT_TRUE(marked(c->pid, "QV_TEST_MARK=wipe"));
  EXPECT_TRUE(end_marked(c->pid, "QV_TEST_MARK=wipe"));
  int status = 0;
  const bool ended = try_wait_child(c->pid, &status);
  EXPECT_TRUE(ended) << "still running after its end was waited for";
  if (!ended) wait_child(c->pid);
}

}  // namespace
}  // namespace base::testing
