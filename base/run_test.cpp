#include "base/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Run, ArgumentsReachTheProgramUninterpreted) {
  // Shell syntax in an argument is data, not a command.
  auto r = run({.argv = {"printf", "%s|", "a b", "$(echo no)", "; rm -rf x"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->out, "a b|$(echo no)|; rm -rf x|");
}

TEST(Run, ExitStatusAndStandardError) {
  auto r = run({.argv = {"sh", "-c", "echo oops >&2; exit 3"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->err, "oops\n");
}

TEST(Run, TimeLimitKillsTheWholeGroup) {
  auto start = std::chrono::steady_clock::now();
  // The grandchild holds the pipe open too; the kill must reach it.
  auto r = run({.argv = {"sh", "-c", "sleep 30 & sleep 30"}, .timeout = 200ms});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Run, OutputCapDropsTheRestButDrains) {
  auto r = run({.argv = {"sh", "-c", "head -c 300000 /dev/zero"}, .output_cap = 1000});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->truncated);
}

TEST(Run, LargeInputReachesStandardInput) {
  std::string big(1 << 20, 'x');
  auto r = run({.argv = {"wc", "-c"}, .timeout = 10s, .input = big});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::stoul(r->out), big.size());
}

// More input than a pipe holds, for programs that end without reading it:
// the caller is told nothing, and above all is not ended by SIGPIPE.
TEST(Run, InputAProgramDoesNotReadIsNoHarm) {
  std::string big(4 << 20, 'x');
  using Argv = std::vector<std::string>;
  for (const Argv& argv : {Argv{"true"}, Argv{"sh", "-c", "exec 0<&-; echo closed"}}) {
    auto r = run({.argv = argv, .timeout = 10s, .input = big});
    ASSERT_TRUE(r) << argv[0];
    EXPECT_EQ(r->exit_code, 0) << argv[0];
    EXPECT_FALSE(r->timed_out) << argv[0];
  }
}

TEST(Run, EnvironmentChangesAndFolder) {
  ::setenv("QV_RUN_TEST_DROP", "1", 1);
  auto r = run({.argv = {"sh", "-c", "echo \"$QV_A:${QV_RUN_TEST_DROP:-unset}\"; pwd"},
                .env_set = {"QV_A=first", "QV_A=x=y"},
                .env_unset = {"QV_RUN_TEST_DROP"},
                .cwd = "/"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "x=y:unset\n/\n");
}

TEST(Run, ProgramsStartWithNoSignalBlockedOrIgnored) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  auto prev = std::signal(SIGPIPE, SIG_IGN);
  auto r = run({.argv = {"grep", "-E", "^(SigBlk|SigIgn)", "/proc/self/status"}});
  std::signal(SIGPIPE, prev);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r);
  EXPECT_NE(r->out.find("SigBlk:\t0000000000000000"), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find("SigIgn:\t0000000000001000"), std::string::npos)
      << "SIGPIPE is not ignored";
}

TEST(Run, MissingProgramIsAnError) {
  auto r = run({.argv = {"qv-no-such-program-here"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("qv-no-such-program-here"), std::string::npos);
}

}  // namespace
}  // namespace base
