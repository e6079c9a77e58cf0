// How long uploads stay: the keep days in the settings file, and the prune
// of day folders older than them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "base/fs.h"
#include "base/json_file.h"
#include "qv/upload/days.h"
#include "qv/upload/upload.h"

namespace qv::upload {

using namespace std::chrono_literals;

std::string localDate(Clock::time_point t, int daysBack) {
  std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  if (daysBack != 0) {
    tm.tm_mday -= daysBack;
    tm.tm_hour = 12;  // away from a change of clocks
    tm.tm_isdst = -1;
    std::time_t back = std::mktime(&tm);
    ::localtime_r(&back, &tm);
  }
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool isDay(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

int LoadKeep(const std::string& path) {
  auto j = base::read_json(path);
  if (!j || !j->is_object()) return 0;
  auto it = j->find("keepDays");
  if (it == j->end() || !it->is_number_integer()) return 0;
  int64_t d = it->get<int64_t>();
  return d < 0 || d > 3650 ? 0 : static_cast<int>(d);
}

base::Status SaveKeep(const std::string& path, int days) {
  if (days < 0 || days > 3650) return base::fail(std::string(kKeepRange));
  if (auto s = base::make_dirs(base::dirname(path), 0700); !s) return s;
  // A temporary of its own: the share and the command line may write at once.
  return base::write_json_atomic(path, nlohmann::ordered_json{{"keepDays", days}}, 0600, true);
}

std::vector<std::string> Prune(const std::string& folder, Clock::time_point now, int days) {
  std::vector<std::string> removed;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return removed;
  std::string cutoff = localDate(now, days);
  std::vector<std::string> old;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!isDay(name) || name >= cutoff) continue;
    struct stat st;
    if (::lstat(base::join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      old.push_back(name);
  }
  ::closedir(d);
  std::sort(old.begin(), old.end());
  for (const auto& name : old)
    if (base::remove_all(base::join(folder, name))) removed.push_back(name);
  return removed;
}

int Service::KeepDays() const {
  if (o_.Settings.empty()) return o_.Days;
  // Asked on every version answer: the file is read again only when it
  // changed, a stat per ask.
  struct stat st {};
  if (::stat(o_.Settings.c_str(), &st) != 0) return LoadKeep(o_.Settings);
  {
    std::lock_guard lock(keepMu_);
    if (keepSeen_ && keepSeen_->same(st)) return keepSeen_->days;
  }
  const int days = LoadKeep(o_.Settings);
  // File times move in coarse steps: a file changed within the last two
  // seconds may change again with the same times, so it is not kept yet.
  timespec wall{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  std::lock_guard lock(keepMu_);
  if (wall.tv_sec - st.st_ctim.tv_sec < 2)
    keepSeen_.reset();
  else
    keepSeen_ = KeepFile{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, days};
  return days;
}

bool Service::KeepFile::same(const struct stat& st) const {
  return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
         st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
         st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec;
}

void Service::prune(Clock::time_point t) {
  {
    std::lock_guard lock(mu_);
    if (lastPruned_ && t - *lastPruned_ < 1h) return;
  }
  pruneNow(t);
}

std::vector<std::string> Service::pruneNow(Clock::time_point t) {
  SweepPartial();
  std::lock_guard lock(mu_);
  lastPruned_ = t;
  int days = KeepDays();
  if (days <= 0) return {};
  return Prune(o_.Dir, t, days);
}

std::vector<std::string> Service::PruneNow() {
  return pruneNow(Clock::now());
}

}  // namespace qv::upload
