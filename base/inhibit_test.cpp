#include "base/inhibit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "tests/inhibit_stand_in.h"

namespace base {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace std::chrono_literals;

using StandIn = qvtest::InhibitStandIn;

template <class F>
bool eventually(F f) {
  for (int i = 0; i < 100; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

TEST(AwakeHold, HoldsUntilReleasedWithTheOptionsAsked) {
  StandIn s;
  auto r = inhibit_hold("tester", "a test holds");
  ASSERT_TRUE(r) << r.error().text();
  auto live = s.live();
  ASSERT_EQ(live.size(), 1u);
  auto opts = s.options(live[0]);
  EXPECT_NE(opts.find("--what=sleep:idle"), std::string::npos) << opts;
  EXPECT_NE(opts.find("--mode=block"), std::string::npos) << opts;
  EXPECT_NE(opts.find("--who=tester --why=a test holds"), std::string::npos) << opts;
  (*r)();  // waits for the child to go
  EXPECT_TRUE(s.live().empty());
}

TEST(AwakeHold, ARefusalIsTheProgramsOwnWords) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string error;  // what the failure holds
  } cases[] = {
      {"refused", {"FAKE_INHIBIT=refuse"}, "Failed to connect to bus: No such file or directory"},
      {"not installed", {"PATH=/nonexistent"}, "systemd-inhibit"},
  };
  for (const auto& c : cases) {
    StandIn s;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& kv : c.env) {
      auto eq = kv.find('=');
      env.push_back(std::make_unique<ScopedEnv>(kv.substr(0, eq), kv.substr(eq + 1)));
    }
    auto r = inhibit_hold("tester", "a test holds");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << r.error().text();
    EXPECT_TRUE(s.live().empty()) << c.name;
  }
}

TEST(AwakeHold, TheRealOneWithoutASystemBusSaysSo) {
  // The build machine has systemd-inhibit and no system bus: it exits 1 at
  // once, and that is no hold.
  if (base::look_path("systemd-inhibit").empty()) GTEST_SKIP() << "no systemd-inhibit here";
  auto bus = base::run({.argv = {"systemd-inhibit", "--what=sleep:idle", "true"}, .timeout = 10s});
  if (bus && bus->ok()) GTEST_SKIP() << "this machine has a system bus";
  auto r = inhibit_hold("tester", "a test holds");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text().empty());
}

TEST(AwakeHold, AHoldEndsWithItsHolderWhenKilled) {
  // A process that takes the hold and is then killed outright leaves no
  // inhibitor behind: the child dies with it, and its command's input closes.
  StandIn s;
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = inhibit_hold("tester", "a test holds");
    ::_exit(r ? 0 : 1);  // never released: _exit runs no destructor
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(eventually([&] { return s.live().empty(); }));
}

}  // namespace
}  // namespace base
