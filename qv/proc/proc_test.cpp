#include "qv/proc/proc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "base/spawn.h"
#include "base/testing/decoy.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"

namespace qv::proc {
namespace {

namespace fs = std::filesystem;

TEST(Programs, AProcessIsKnownByItsProgramNotItsCommandLine) {
  base::testing::TempDir dir;
  const std::string sleep = fs::canonical(base::look_path("sleep")).string();
  const std::string mine = dir / "mine";
  fs::copy_file(sleep, mine);

  // Named after something else, running a copy of sleep.
  base::testing::Decoy d({"/usr/bin/cloudflared", "3600"}, mine);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(Exe(d.pid()), mine);
  EXPECT_EQ(Args(d.pid()), (std::vector<std::string>{"/usr/bin/cloudflared", "3600"}));
  EXPECT_TRUE(RunsProgram(d.pid(), mine));
  EXPECT_TRUE(RunsProgram(d.pid(), dir.path() + "/./mine")) << "the same file by another path";
  EXPECT_FALSE(RunsProgram(d.pid(), sleep)) << "a copy is another program";
  EXPECT_FALSE(RunsProgram(d.pid(), "/usr/bin/cloudflared"));
  EXPECT_FALSE(RunsProgram(d.pid(), ""));

  // Replaced in place while it runs (as an upgrade does): still the program
  // at that path; a process of another program is not.
  fs::copy_file(sleep, dir / "next");
  fs::rename(dir / "next", mine);
  EXPECT_EQ(Exe(d.pid()), mine);
  EXPECT_TRUE(RunsProgram(d.pid(), mine));
  base::testing::Decoy other({"x", "3600"}, sleep);
  ASSERT_TRUE(other.ready());
  EXPECT_FALSE(RunsProgram(other.pid(), mine));

  for (int pid : {0, -1, 999999999}) {
    EXPECT_EQ(Exe(pid), "") << pid;
    EXPECT_TRUE(Args(pid).empty()) << pid;
    EXPECT_FALSE(RunsProgram(pid, sleep)) << pid;
  }
  EXPECT_EQ(Exe(::getpid()), fs::canonical("/proc/self/exe").string());
}

TEST(StartTime, NamesOneProcess) {
  const auto mine = StartTime(::getpid());
  EXPECT_GT(mine, 0u);
  EXPECT_EQ(StartTime(::getpid()), mine);
  // The first process started no later than this one.
  EXPECT_LE(StartTime(1), mine);
  EXPECT_EQ(StartTime(0), 0u);
  EXPECT_EQ(StartTime(-4), 0u);
}

// A held process says it ended as soon as it exits, before it is reaped,
// and a start that is not its own holds nothing.
TEST(Held, TellsTheEndOfTheOneProcessItHolds) {
  auto c = base::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(c);
  const auto start = StartTime(c->pid);
  ASSERT_GT(start, 0u);
  EXPECT_FALSE(Held::Open(c->pid, start + 1)) << "another start";
  EXPECT_FALSE(Held::Open(0));
  auto held = Held::Open(c->pid, start);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->pid(), c->pid);
  EXPECT_FALSE(held->Ended());
  Held moved = std::move(*held);
  EXPECT_FALSE(moved.Ended());
  ASSERT_EQ(::kill(c->pid, SIGKILL), 0);
  EXPECT_TRUE(base::testing::eventually([&] { return moved.Ended(); }));
  EXPECT_FALSE(Held::Open(c->pid, start)) << "a zombie is gone";
  base::wait_child(c->pid);
  EXPECT_FALSE(Held::Open(c->pid, start)) << "reaped";
}

// The guard waits on both processes' ends: whichever goes first wakes it.
TEST(Guard, EndsTheChildWhenTheParentGoesAndLeavesOneThatEndedAlone) {
  struct Case {
    const char* name;
    bool parentGoes;  // else the child ends on its own
    int childStatus;  // as base::wait_child reports it
  };
  for (const Case& c :
       {Case{"parent goes", true, 128 + SIGKILL}, Case{"child ends alone", false, 128 + SIGTERM}}) {
    auto parent = base::spawn({.argv = {"sleep", "60"}});
    auto child = base::spawn({.argv = {"sleep", "60"}});
    ASSERT_TRUE(parent && child) << c.name;
    std::atomic<bool> returned{false};
    std::jthread guard([&] {
      Guard(parent->pid, child->pid);
      returned = true;
    });
    (void)Terminate(c.parentGoes ? parent->pid : child->pid);
    if (!base::testing::eventually([&] { return returned.load(); })) {
      ADD_FAILURE() << c.name << ": the guard still waits";
      (void)Kill(child->pid);
    }
    EXPECT_EQ(base::wait_child(child->pid), c.childStatus) << c.name;
    (void)Kill(parent->pid);
    (void)base::wait_child(parent->pid);
  }
}

}  // namespace
}  // namespace qv::proc
