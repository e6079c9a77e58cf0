#include "qv/proc/groups.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/proc_stat.h"

namespace qv::proc {

namespace {

std::mutex g_mu;
std::vector<int> g_groups;  // the general "job"
int g_tunnel = 0;           // the tunnel "job"
bool g_tunnel_shared = false;

// Whether a process that has not exited belongs to the group. Zombies do not
// count: where nothing reaps orphans they linger in the group for good.
bool group_live(int pgid) {
  if (pgid <= 1 || ::kill(-pgid, 0) != 0) return false;
  DIR* d = ::opendir("/proc");
  if (!d) return true;
  bool live = false;
  while (dirent* e = ::readdir(d)) {
    int pid = std::atoi(e->d_name);
    auto s = base::read_proc_stat(pid);
    if (s && s->pgrp == pgid && s->state != 'Z' && s->state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(d);
  return live;
}

// A group we may adopt or hold: live, and its leader, when still there, leads it.
bool group_alive(int pgid) {
  if (!group_live(pgid)) return false;
  auto leader = base::read_proc_stat(pgid);
  if (!leader) return true;  // the leader went, members remain
  return leader->pgrp == pgid;
}

}  // namespace

bool Contain(int pid) {
  if (!group_alive(pid)) return false;
  std::lock_guard lock(g_mu);
  if (std::find(g_groups.begin(), g_groups.end(), pid) == g_groups.end()) g_groups.push_back(pid);
  return true;
}

void ContainTunnel(int pid) {
  {
    std::lock_guard lock(g_mu);
    if (group_alive(pid)) {
      g_tunnel = pid;
      g_tunnel_shared = false;
      return;
    }
  }
  Contain(pid);
}

int ShareTunnelJob(int pid) {
  std::lock_guard lock(g_mu);
  if (pid <= 0 || g_tunnel == 0 || !group_alive(g_tunnel)) return 0;
  g_tunnel_shared = true;
  return g_tunnel;
}

void UseTunnelJob(int value) {
  if (value == 0 || !group_alive(value)) return;
  std::lock_guard lock(g_mu);
  g_tunnel = value;
  g_tunnel_shared = false;
}

void LendTunnelJob(bool lent) {
  std::lock_guard lock(g_mu);
  if (g_tunnel != 0) g_tunnel_shared = lent;
}

int TunnelJob() {
  std::lock_guard lock(g_mu);
  return g_tunnel;
}

void AwaitExit(int pid) {
  if (pid <= 0) return;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

int Reap(int pid) {
  if (pid <= 1) return -1;
  // The unreaped leader keeps the group's id ours: leftovers can be ended safely.
  ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  Forget(pid);
  return r == pid ? status : -1;
}

void Forget(int pgid) {
  std::lock_guard lock(g_mu);
  std::erase(g_groups, pgid);
  if (g_tunnel == pgid) {
    g_tunnel = 0;
    g_tunnel_shared = false;
  }
}

void EndContained(int grace_ms) {
  std::vector<int> groups;
  {
    std::lock_guard lock(g_mu);
    groups = g_groups;
    if (g_tunnel != 0 && !g_tunnel_shared) groups.push_back(g_tunnel);
    g_groups.clear();
  }
  // A group with no live member is gone, and its number may be someone else's.
  std::erase_if(groups, [](int g) { return g <= 1 || !group_live(g); });
  for (int g : groups) ::kill(-g, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    bool any = std::any_of(groups.begin(), groups.end(), group_live);
    if (!any) return;
    // A group gives no notice when its last member goes, and its members
    // are not all ours to wait for: look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only those still live: one that emptied during the grace may have
  // given its number to another group since.
  for (int g : groups)
    if (group_live(g)) ::kill(-g, SIGKILL);
}

void GuardChild(base::SpawnOptions& child) {
  child.die_with_parent = true;
}

base::Status PtyFree() {
  auto nr = base::read_file("/proc/sys/kernel/pty/nr");
  auto max = base::read_file("/proc/sys/kernel/pty/max");
  if (!nr || !max) return {};
  try {
    if (std::stol(*nr) >= std::stol(*max))
      return base::fail(base::ErrorKind::Exhausted, "no free pty");
  } catch (...) {
  }
  return {};
}

}  // namespace qv::proc
