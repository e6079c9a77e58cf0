// The pane state file as the watcher keeps it: loaded once at start, written
// after changes and at the end, and its entries handed back to the panes
// that the poll or a hook event finds again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/fs.h"
#include "base/random.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/persist.h"

namespace qv::watch {

using namespace std::chrono_literals;

namespace {

// The file's bytes when it is a regular file of at most the limit.
std::optional<std::string> readState(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kStateFileLimit) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

}  // namespace

// A temporary file in the target's folder (0700), mode 0600, flushed to
// disk and renamed over the target; removed on any failure.
base::Status writeAtomic(const std::string& path, std::string_view bytes) {
  const std::string dir = base::dirname(path);
  if (auto r = base::make_dirs(dir, 0700); !r) return r;
  const std::string tmp = base::join(dir, ".panes-" + base::random_hex(8) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail("creating " + tmp);
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return base::fail("writing " + path);
  }
  return {};
}

void Watcher::loadState() {
  if (opts_.StatePath.empty()) return;
  auto bytes = readState(opts_.StatePath);
  if (!bytes) return;
  auto file = decodeStateFile(*bytes);
  if (!file) return;
  const int64_t now = ms();
  auto panes = restorable(*file, opts_.Socket, now);
  if (!panes) return;
  Hold l(mu_);
  for (auto& [id, p] : *panes) restore_(l)[id] = std::make_unique<SavedPane>(std::move(p));
  restoreSavedAt_ = file->savedAt;
  restoreGap_ = std::max<int64_t>(0, now - file->savedAt);
}

void Watcher::markDirty() {
  if (opts_.StatePath.empty()) return;
  {
    std::lock_guard g(dirtyMu_);
    dirty_ = true;
  }
  dirtyCv_.notify_all();
}

std::vector<SavedPane> Watcher::savedPanes(const Locked& l) {
  std::vector<SavedPane> out;
  for (const auto& [id, ps] : panes_(l)) {
    if (out.size() >= kSavedPanes) break;
    if (!ps->m.agent.empty()) out.push_back(savePane(*ps));
  }
  for (const auto& [id, s] : restore_(l)) {
    if (out.size() >= kSavedPanes) break;
    if (!panes_(l).count(id)) out.push_back(*s);
  }
  std::sort(out.begin(), out.end(),
            [](const SavedPane& a, const SavedPane& b) { return a.id < b.id; });
  return out;
}

void Watcher::flush(bool always) {
  if (opts_.StatePath.empty()) return;
  std::lock_guard s(saveMu_);
  std::vector<SavedPane> panes;
  int64_t now = 0;
  {
    Hold l(mu_);
    panes = savedPanes(l);
    now = ms();
  }
  std::string list = encodePanes(panes);
  if (!always && list == lastSaved_) return;
  if (writeAtomic(opts_.StatePath, encodeStateFile(opts_.Socket, now, panes)))
    lastSaved_ = std::move(list);
}

void Watcher::Flush() {
  flush(true);
}

void Watcher::saveLoop(std::stop_token stop) {
  if (opts_.StatePath.empty()) return;
  for (;;) {
    {
      std::unique_lock g(dirtyMu_);
      dirtyCv_.wait(g, stop, [&] { return dirty_; });
      if (stop.stop_requested()) break;
      dirty_ = false;
    }
    // Bursts of changes are written once.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock w(m);
    if (cv.wait_for(w, stop, 2s, [] { return false; }), stop.stop_requested()) break;
    flush(false);
  }
  // Only what changed since the share's own last write: after a handover a
  // newer share may already be writing this file.
  flush(false);
}

std::map<std::string, std::unique_ptr<SavedPane>> Watcher::takeRestore(
    const std::vector<ListedPane>& rows) {
  std::map<std::string, std::unique_ptr<SavedPane>> taken;
  {
    Hold l(mu_);
    auto& restore = restore_(l);
    if (restore.empty()) return taken;
    for (const auto& row : rows) {
      auto it = restore.find(row.id);
      if (it == restore.end()) continue;
      taken[row.id] = std::move(it->second);
      restore.erase(it);
    }
  }
  if (taken.empty()) return taken;
  markDirty();  // the file no longer carries the entries taken
  for (const auto& row : rows) {
    auto it = taken.find(row.id);
    if (it == taken.end()) continue;
    std::optional<TimePoint> start;
    if (!row.tty.empty() && !isShell(row.command)) start = opts_.ProcStart(row.tty);
    if (!keepRestore(*it->second, start, row.command, row.tty, restoreSavedAt_)) taken.erase(it);
  }
  return taken;
}

void Watcher::settleRestore(const Locked& l, bool listingOK) {
  if (!listingOK || restoreSettled_(l)) return;
  restoreSettled_(l) = true;
  if (restore_(l).empty()) return;
  restore_(l).clear();
  markDirty();
}

}  // namespace qv::watch
