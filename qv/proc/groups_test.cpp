#include "qv/proc/groups.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "qv/proc/proc.h"

namespace qv::proc {
namespace {

using namespace std::chrono_literals;

// The pids of the group's members that have not exited, leader excluded.
std::vector<int> members(int pgid) {
  std::vector<int> out;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0 || pid == pgid) continue;
    // A process may end while it is read: it is then no member.
    auto stat = base::read_file(e.path() / "stat");
    if (!stat) continue;
    const std::string& text = *stat;
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
        pgrp == pgid && state != 'Z')
      out.push_back(pid);
  }
  return out;
}
bool live_member(int pgid) {
  return !members(pgid).empty();
}
int member_of(int pgid) {
  auto m = members(pgid);
  return m.empty() ? 0 : m.front();
}

// A shell whose script has reached its background sleep: a grandchild in
// its group.
base::Child with_grandchild(const std::string& script) {
  auto c = base::spawn({.argv = {"sh", "-c", script}});
  EXPECT_TRUE(c);
  if (!c) return {};
  EXPECT_TRUE(base::testing::eventually([&] { return member_of(c->pgid) != 0; }));
  return *c;
}

// A child with a grandchild in its group: ending the group must reach both.
base::Child family() {
  return with_grandchild("sleep 60 & wait");
}

TEST(Groups, EndContainedEndsWholeGroupsButNotASharedTunnel) {
  auto ttyd = family();
  auto tunnel = family();
  ASSERT_TRUE(Contain(ttyd.pid));
  ContainTunnel(tunnel.pid);
  EXPECT_EQ(TunnelJob(), tunnel.pid);
  EXPECT_EQ(ShareTunnelJob(0), 0) << "no receiver, nothing shared";
  EXPECT_EQ(ShareTunnelJob(12345), tunnel.pid);

  EndContained(500);
  EXPECT_EQ(base::wait_child(ttyd.pid), 128 + SIGTERM);
  EXPECT_FALSE(live_member(ttyd.pgid)) << "the grandchild went too";
  EXPECT_TRUE(live_member(tunnel.pgid)) << "the handed-over tunnel keeps running";

  // A successor adopts it and ends it when it ends.
  UseTunnelJob(tunnel.pgid);
  EndContained(500);
  EXPECT_EQ(base::wait_child(tunnel.pid), 128 + SIGTERM);
}

TEST(Groups, AdoptingSomethingThatIsNoGroupChangesNothing) {
  auto tunnel = family();
  ContainTunnel(tunnel.pid);
  UseTunnelJob(0);
  UseTunnelJob(999999);
  // The pid of a process that is only a member is no group.
  for (int i = 0; i < 100 && member_of(tunnel.pgid) == 0; ++i) std::this_thread::sleep_for(20ms);
  UseTunnelJob(member_of(tunnel.pgid));
  EXPECT_EQ(TunnelJob(), tunnel.pid);
  EXPECT_FALSE(Contain(0));
  EXPECT_FALSE(Contain(1));
  ::kill(-tunnel.pgid, SIGKILL);
  base::wait_child(tunnel.pid);
  // The grandchild takes its own moment to die.
  for (int i = 0; i < 100 && live_member(tunnel.pgid); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ShareTunnelJob(5), 0) << "a tunnel that is gone cannot be shared";
}

TEST(Groups, StubbornGroupsAreKilled) {
  // Once the sleep has started, the shell ignores SIGTERM.
  auto c = with_grandchild("trap '' TERM; sleep 60 & wait; sleep 60");
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(Contain(c.pid));
  EndContained(200);
  EXPECT_EQ(base::wait_child(c.pid), 128 + SIGKILL);
}

TEST(Groups, ReapEndsLeftoversWhileTheIdIsStillOursAndForgetsTheGroup) {
  // The leader exits soon, leaving a member in its group.
  auto c = base::spawn({.argv = {"sh", "-c", "sleep 60 & sleep 0.5; exit 3"}});
  ASSERT_TRUE(c);
  ContainTunnel(c->pid);
  ASSERT_EQ(TunnelJob(), c->pid);
  AwaitExit(c->pid);
  EXPECT_EQ(Probe(c->pid), State::Gone) << "exited";
  EXPECT_EQ(::getpgid(c->pid), c->pid) << "but not reaped: its id is still its own";
  int status = Reap(c->pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  for (int i = 0; i < 100 && live_member(c->pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(live_member(c->pid)) << "the leftover member was ended";
  EXPECT_EQ(TunnelJob(), 0) << "forgotten: no later ending signals its number";
  EXPECT_EQ(Reap(1), -1);
}

TEST(Proc, ProbeAnswers) {
  EXPECT_EQ(Probe(::getpid()), State::Running);
  EXPECT_FALSE(Alive(0));
  EXPECT_EQ(Probe(-5), State::Gone);
  auto z = base::spawn({.argv = {"true"}});
  ASSERT_TRUE(z);
  AwaitExit(z->pid);
  EXPECT_EQ(Probe(z->pid), State::Gone) << "a zombie is gone";
  base::wait_child(z->pid);
  EXPECT_EQ(Probe(z->pid), State::Gone);
  EXPECT_FALSE(Kill(1));
  EXPECT_FALSE(Terminate(0));
}

TEST(Proc, PtyFreeOnThisMachine) {
  EXPECT_TRUE(PtyFree());
}

}  // namespace
}  // namespace qv::proc
