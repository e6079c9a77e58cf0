#include "base/spawn.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Spawn, ChildLeadsItsOwnGroupWithWiredOutput) {
  testing::TempDir dir;
  int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  auto c = spawn({.argv = {"sh", "-c", "echo \"$QV_X $(ps -o pgid= -p $$ | tr -d ' ')\""},
                  .env_set = {"QV_X=hello"},
                  .stdout_fd = fd});
  ::close(fd);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->pgid, c->pid);
  EXPECT_EQ(wait_child(c->pid), 0);
  EXPECT_EQ(read_file(dir / "out").value(), "hello " + std::to_string(c->pid) + "\n");
}

TEST(Spawn, MissingProgramIsReportedNotStarted) {
  auto c = spawn({.argv = {"qv-no-such-program"}});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "exec qv-no-such-program: No such file or directory");
}

TEST(Spawn, ExitStatusAndSignals) {
  auto a = spawn({.argv = {"sh", "-c", "exit 7"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(wait_child(a->pid), 7);
  auto b = spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(b);
  int status = 0;
  EXPECT_FALSE(try_wait_child(b->pid, &status));
  ::kill(-b->pgid, SIGKILL);
  EXPECT_EQ(wait_child(b->pid), 128 + SIGKILL);
}

TEST(Spawn, ChildBoundToParentDiesWithIt) {
  testing::TempDir dir;
  std::string pidfile = dir / "pid";
  // A middle process starts a bound sleeper, writes its pid, then exits.
  pid_t middle = ::fork();
  if (middle == 0) {
    int fd = ::open(pidfile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    auto c = spawn({.argv = {"sleep", "30"}, .die_with_parent = true});
    std::string s = c ? std::to_string(c->pid) : "0";
    (void)!::write(fd, s.data(), s.size());
    ::close(fd);
    ::_exit(0);
  }
  wait_child(middle);
  int sleeper = std::stoi(read_file(pidfile).value());
  ASSERT_GT(sleeper, 1);
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    auto stat = read_file("/proc/" + std::to_string(sleeper) + "/stat");
    gone = !stat || stat->find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace base
