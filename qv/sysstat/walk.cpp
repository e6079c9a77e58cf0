#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/proc_stat.h"
#include "qv/sysstat/sysstat.h"

namespace qv::sysstat {

namespace {

// Asked on first use, not at every start of qv.
uint64_t pageSize() {
  static const uint64_t size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return size;
}
uint64_t ticksPerSecond() {
  static const uint64_t ticks = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  return ticks;
}

ProcWalk::Stat walkStat(const base::ProcStat& f) {
  return {.ppid = f.ppid,
          .ticks = f.utime + f.stime,
          .rssPages = f.rss,
          .threads = f.threads,
          .zombie = f.state == 'Z' || f.state == 'X'};
}

}  // namespace

std::optional<ProcWalk::Stat> ProcWalk::parseStat(std::string_view line) {
  auto f = base::parse_proc_stat(line);
  if (!f) return std::nullopt;
  return walkStat(*f);
}

namespace {

// The whole of a file from its start; none when a read fails.
std::optional<std::string> readFrom(int fd, bool once) {
  std::string text;
  char buf[4096];
  const size_t most = once ? 1024 : sizeof buf;
  for (off_t at = 0;;) {
    ssize_t got = ::pread(fd, buf, most, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buf, size_t(got));
    at += got;
    // A /proc file is made afresh at a read from its start and handed over
    // as far as it goes: a read well short of the buffer had all of it.
    if (once || size_t(got) < most / 2) break;
  }
  return text;
}

}  // namespace

ProcFiles::~ProcFiles() {
  for (auto& [path, f] : files_) ::close(f.fd);
}

std::optional<std::string> ProcFiles::Read(const std::string& path, bool once) {
  ++reads_;
  if (auto it = files_.find(path); it != files_.end()) {
    if (auto text = readFrom(it->second.fd, once)) {
      it->second.read = true;
      return text;
    }
    // Its process ended: the id may be another's now.
    ::close(it->second.fd);
    files_.erase(it);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = readFrom(fd, once);
  if (text && files_.size() < kMaxKept)
    files_[path] = {fd, true};
  else
    ::close(fd);
  return text;
}

void ProcFiles::Sweep() {
  for (auto it = still_.begin(); it != still_.end();)
    it = std::exchange(it->second.looked, false) ? std::next(it) : still_.erase(it);
  for (auto it = files_.begin(); it != files_.end();) {
    if (std::exchange(it->second.read, false)) {
      ++it;
      continue;
    }
    ::close(it->second.fd);
    it = files_.erase(it);
  }
}

std::optional<std::string> ReadThrough(ProcFiles* files, const std::string& path, bool once) {
  if (files) return files->Read(path, once);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = readFrom(fd, once);
  ::close(fd);
  return text;
}

std::optional<std::string> ProcWalk::read(const std::string& path, bool once) {
  return ReadThrough(files_.get(), path, once);
}

std::optional<ProcWalk::Stat> ProcWalk::stat(int pid) {
  if (auto it = stats_.find(pid); it != stats_.end()) return it->second;
  std::optional<Stat> s;
  if (pid <= 0) return stats_[pid] = s;
  const std::string proc = "/proc/" + std::to_string(pid);
  // Asked before the figures, so that a run after them shows next time.
  std::optional<std::string> runs;
  ProcFiles::Still* still = nullptr;
  if (files_) {
    still = &files_->still(pid);
    still->looked = true;
    if (!still->plain) runs = read(proc + "/schedstat", true);
    if (runs && *runs == still->runs && still->walks < ProcFiles::kStillWalks) {
      ++still->walks;
      still_.insert(pid);
      return stats_[pid] = still->stat;
    }
  }
  auto line = read(proc + "/stat", true);
  if (auto f = line ? base::parse_proc_stat(*line) : std::nullopt) s = walkStat(*f);
  if (still) {
    // Threads of its own fork too: such a process is read whole every walk.
    if (runs && s && s->threads == 1 && !s->zombie)
      *still = {.runs = *runs, .stat = *s, .looked = true};
    else
      *still = {.plain = true, .looked = true};
  }
  return stats_[pid] = s;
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

namespace {

// Whether the kernel lists each thread's children (CONFIG_PROC_CHILDREN),
// asked once.
bool kernelListsChildren() {
  static const bool lists = [] {
    std::string self = std::to_string(::getpid());
    return ::access(("/proc/" + self + "/task/" + self + "/children").c_str(), R_OK) == 0;
  }();
  return lists;
}

}  // namespace

bool ProcWalk::readChildren(const std::string& path, std::vector<int>& out) {
  auto text = read(path, false);
  if (!text) return false;
  const char* p = text->data();
  const char* end = p + text->size();
  while (p < end) {
    while (p < end && (*p < '0' || *p > '9')) ++p;
    int id = 0;
    auto [next, ec] = std::from_chars(p, end, id);
    if (ec != std::errc()) break;
    if (id > 0) out.push_back(id);
    p = next;
  }
  return true;
}

std::optional<std::vector<int>> ProcWalk::listed(int pid) {
  if (!kernelListsChildren()) return std::nullopt;
  if (auto it = listed_.find(pid); it != listed_.end()) return it->second;
  std::vector<int>& out = listed_[pid];
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  // A process of one thread (a shell, most of a tree) has one list, under
  // its own id: its task folder is not read; one that has not run since an
  // earlier walk has the children it had then.
  if (auto s = stat(pid); s && s->threads == 1) {
    ProcFiles::Still* still = files_ ? files_->stillOf(pid) : nullptr;
    if (still && still_.contains(pid) && still->children) {
      out = *still->children;
    } else {
      (void)readChildren(task + "/" + std::to_string(pid) + "/children", out);
      if (still) still->children = out;
    }
  } else {
    DIR* d = ::opendir(task.c_str());
    if (!d) return out;  // gone
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
        (void)readChildren(task + "/" + e->d_name + "/children", out);
    ::closedir(d);
  }
  // As in the scan: a zombie is gone, and a process is never its own child.
  std::erase_if(out, [&](int child) {
    auto s = stat(child);
    return child == pid || !s || s->zombie || s->ppid != pid;
  });
  return out;
}

std::vector<int> ProcWalk::Children(int pid) {
  // The kernel's own lists read only the trees that are walked; a scan
  // reads every process on the machine.
  if (!scanned_)
    if (auto kids = listed(pid)) return *kids;
  if (!scanned_) scan();
  auto it = table_.find(pid);
  return it == table_.end() ? std::vector<int>{} : it->second;
}

std::optional<uint64_t> ProcWalk::RSS(int pid) {
  auto s = stat(pid);
  if (!s || s->zombie) return std::nullopt;
  return s->rssPages * pageSize();
}

std::optional<std::chrono::nanoseconds> ProcWalk::CPU(int pid) {
  auto s = stat(pid);
  const uint64_t ticks = ticksPerSecond();
  if (!s || s->zombie || ticks == 0) return std::nullopt;
  return std::chrono::nanoseconds(s->ticks * 1'000'000'000ull / ticks);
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
