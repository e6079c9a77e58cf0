#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <deque>
#include <set>
#include <string>

#include "qv/sysstat/sysstat.h"

namespace qv::sysstat {

namespace {

// /proc/<pid>/stat into `buf`; empty when it cannot be read.
std::string_view readStat(int pid, char (&buf)[1024]) {
  std::string p = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return {};
  return {buf, static_cast<size_t>(n)};
}

const uint64_t kPageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
const uint64_t kTicks = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));

}  // namespace

std::optional<ProcWalk::Stat> ProcWalk::parseStat(std::string_view line) {
  // The program's name is in parentheses and may hold anything, also ")".
  size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // Fields from the state on: 0 state, 1 ppid, 11 utime, 12 stime, 21 rss.
  Stat s;
  uint64_t utime = 0;
  int field = 0;
  size_t i = 0;
  while (i < rest.size() && field <= 21) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t e = rest.find(' ', i);
    if (e == std::string_view::npos) e = rest.size();
    std::string_view w = rest.substr(i, e - i);
    i = e;
    uint64_t v = 0;
    bool num = std::from_chars(w.data(), w.data() + w.size(), v).ec == std::errc();
    switch (field) {
      case 0:
        s.zombie = w == "Z" || w == "X";
        break;
      case 1:
        if (!num) return std::nullopt;
        s.ppid = static_cast<int>(v);
        break;
      case 11:
        if (!num) return std::nullopt;
        utime = v;
        break;
      case 12:
        if (!num) return std::nullopt;
        s.ticks = utime + v;
        break;
      case 21:
        if (!num) return std::nullopt;
        s.rssPages = v;
        break;
      default:
        break;
    }
    ++field;
  }
  if (field <= 21) return std::nullopt;
  return s;
}

std::optional<ProcWalk::Stat> ProcWalk::stat(int pid) {
  if (auto it = stats_.find(pid); it != stats_.end()) return it->second;
  char buf[1024];
  std::optional<Stat> s;
  if (auto line = readStat(pid, buf); !line.empty()) s = parseStat(line);
  stats_[pid] = s;
  return s;
}

void ProcWalk::scan() {
  scanned_ = true;
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    int pid = 0;
    std::string_view name = e->d_name;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || p != name.data() + name.size() || pid <= 0) continue;
    auto s = stat(pid);
    // A zombie is gone; a process that names itself its parent never enters.
    if (!s || s->zombie || s->ppid == pid) continue;
    table_[s->ppid].push_back(pid);
  }
  ::closedir(d);
}

std::vector<int> ProcWalk::Children(int pid) {
  if (!scanned_) scan();
  auto it = table_.find(pid);
  return it == table_.end() ? std::vector<int>{} : it->second;
}

std::optional<uint64_t> ProcWalk::RSS(int pid) {
  auto s = stat(pid);
  if (!s || s->zombie) return std::nullopt;
  return s->rssPages * kPageSize;
}

std::optional<std::chrono::nanoseconds> ProcWalk::CPU(int pid) {
  auto s = stat(pid);
  if (!s || s->zombie || kTicks == 0) return std::nullopt;
  return std::chrono::nanoseconds(s->ticks * 1'000'000'000ull / kTicks);
}

Measured Measure(Walk& walk, const std::vector<int>& roots, const std::vector<int>& singles) {
  Measured m;
  auto* cw = dynamic_cast<CPUWalk*>(&walk);
  if (cw) m.cpu.emplace();
  std::set<int> seen, starting, leaves;
  std::deque<int> queue;
  auto start = [&](int id) {
    if (id <= 0 || seen.contains(id)) return;
    seen.insert(id);
    starting.insert(id);
    queue.push_back(id);
  };
  for (int id : roots) start(id);
  for (int id : singles) {
    start(id);
    if (id > 0) leaves.insert(id);
  }
  while (!queue.empty()) {
    int id = queue.front();
    queue.pop_front();
    auto rss = walk.RSS(id);
    if (rss) {
      m.bytes += *rss;
      if (cw)
        if (auto t = cw->CPU(id)) (*m.cpu)[id] = *t;
    } else if (starting.contains(id)) {
      continue;
    }
    ++m.count;
    if (leaves.contains(id)) continue;
    for (int child : walk.Children(id)) {
      if (child <= 0 || seen.contains(child)) continue;
      seen.insert(child);
      queue.push_back(child);
    }
  }
  return m;
}

}  // namespace qv::sysstat
