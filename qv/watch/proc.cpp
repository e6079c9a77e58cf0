// The processes on a pane's terminal, from /proc: the terminal's foreground
// process group and the start times of its members.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>

#include "base/fs.h"
#include "base/proc_stat.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

namespace {

std::optional<TimePoint> bootTime() {
  std::istringstream in(base::read_file("/proc/stat").value_or(""));
  std::string key;
  long long v;
  while (in >> key) {
    if (key == "btime" && in >> v) return TimePoint(std::chrono::seconds(v));
    in.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

}  // namespace

std::vector<Proc> foregroundProcs(const std::string& tty) {
  std::vector<Proc> out;
  struct stat st {};
  if (tty.empty() || ::stat(tty.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return out;
  int dev = static_cast<int>(st.st_rdev);
  auto boot = bootTime();
  long hz = ::sysconf(_SC_CLK_TCK);
  if (!boot || hz <= 0) return out;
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
        {pid, *boot + std::chrono::milliseconds(static_cast<long long>(s.starttime) * 1000 / hz)});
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
