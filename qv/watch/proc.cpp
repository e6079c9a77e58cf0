// The processes on a pane's terminal, from /proc: the terminal's foreground
// process group and the start times of its members.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "base/proc_stat.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

namespace {

// The wall clock's time at boot: /proc/stat's btime is cut to the second,
// which put every process up to a second early. The wall clock is read
// between two looks at the boot clock, the closest pair of three.
TimePoint bootTime() {
  auto at = [](clockid_t c) {
    timespec t{};
    ::clock_gettime(c, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  std::chrono::nanoseconds best{}, gap = std::chrono::nanoseconds::max();
  for (int i = 0; i < 3; ++i) {
    auto before = at(CLOCK_BOOTTIME);
    auto wall = at(CLOCK_REALTIME);
    auto after = at(CLOCK_BOOTTIME);
    if (after - before < gap) {
      gap = after - before;
      best = wall - (before + (after - before) / 2);
    }
  }
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(best));
}

}  // namespace

std::vector<Proc> foregroundProcs(const std::string& tty) {
  std::vector<Proc> out;
  struct stat st {};
  if (tty.empty() || ::stat(tty.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return out;
  int dev = static_cast<int>(st.st_rdev);
  const TimePoint boot = bootTime();
  long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) return out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  std::vector<std::pair<int, base::ProcStat>> onTty;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    auto s = base::read_proc_stat(static_cast<int>(pid));
    if (s && s->tty == dev) onTty.emplace_back(static_cast<int>(pid), *s);
  }
  ::closedir(d);
  // Members of the terminal's foreground group only.
  for (const auto& [pid, s] : onTty) {
    if (s.tpgid <= 0 || s.pgrp != s.tpgid) continue;
    out.push_back(
        {pid, boot + std::chrono::milliseconds(static_cast<long long>(s.starttime) * 1000 / hz)});
  }
  return out;
}

std::optional<TimePoint> foregroundStart(const std::string& tty) {
  auto procs = foregroundProcs(tty);
  if (procs.empty()) return std::nullopt;
  // The group's leader started first.
  TimePoint first = procs.front().Start;
  for (const auto& p : procs) first = std::min(first, p.Start);
  return first;
}

}  // namespace qv::watch
