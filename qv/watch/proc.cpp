// The processes on a pane's terminal, from /proc: the terminal's foreground
// process group and the start times of its members.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>

#include "base/fs.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

namespace {

struct statFields {
  int pid = 0, tty = 0, tpgid = 0;
  unsigned long long start = 0;  // clock ticks after boot
};

std::optional<statFields> readStat(int pid) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 2));
  std::string state;
  long long ppid, pgrp, session, tty, tpgid;
  in >> state >> ppid >> pgrp >> session >> tty >> tpgid;
  unsigned long long skip, start = 0;
  for (int i = 0; i < 13; ++i) in >> skip;  // flags .. priority, nice, threads, itrealvalue
  in >> start;
  if (!in) return std::nullopt;
  return statFields{pid, static_cast<int>(tty), static_cast<int>(tpgid), start};
}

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
  std::vector<statFields> onTty;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    auto s = readStat(static_cast<int>(pid));
    if (s && s->tty == dev) onTty.push_back(*s);
  }
  ::closedir(d);
  for (const auto& s : onTty) {
    if (s.tpgid <= 0) continue;
    // Members of the terminal's foreground group only.
    auto g = base::read_file("/proc/" + std::to_string(s.pid) + "/stat");
    if (!g) continue;
    std::istringstream in(g->substr(g->rfind(')') + 2));
    std::string state;
    long long ppid, pgrp;
    in >> state >> ppid >> pgrp;
    if (pgrp != s.tpgid) continue;
    out.push_back(
        {s.pid, *boot + std::chrono::milliseconds(static_cast<long long>(s.start) * 1000 / hz)});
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
