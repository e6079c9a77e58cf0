// The pane state file's reader and writer.
#include "qv/watch/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/random.h"
#include "qv/watch/pane_state.h"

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

}  // namespace

StateFile::StateFile(std::string path, std::string socket, Collect collect)
    : path_(std::move(path)), socket_(std::move(socket)), collect_(std::move(collect)) {}

StateFile::~StateFile() {
  Stop();
}

std::optional<SavedFile> StateFile::Read() const {
  if (path_.empty()) return std::nullopt;
  auto bytes = readState(path_);
  if (!bytes) return std::nullopt;
  return decodeStateFile(*bytes);
}

void StateFile::MarkDirty() {
  if (path_.empty()) return;
  {
    std::lock_guard g(dirtyMu_);
    dirty_ = true;
  }
  dirtyCv_.notify_all();
}

void StateFile::Flush(bool always) {
  if (path_.empty()) return;
  // The comparison with the last write and the write itself under one lock.
  std::lock_guard s(writeMu_);
  auto [panes, now] = collect_();
  std::string list = encodePanes(panes);
  if (!always && list == lastSaved_) return;
  if (writeAtomic(path_, encodeStateFile(socket_, now, panes))) lastSaved_ = std::move(list);
}

void StateFile::Start() {
  if (path_.empty() || thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token st) { loop(st); });
}

void StateFile::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void StateFile::loop(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock g(dirtyMu_);
      dirtyCv_.wait(g, stop, [&] { return dirty_; });
      if (stop.stop_requested()) break;
      dirty_ = false;
    }
    // Bursts of changes are written once.
    sleepFor(stop, 2s);
    if (stop.stop_requested()) break;
    Flush(false);
  }
  // Only what changed since the share's own last write: after a handover a
  // newer share may already be writing this file.
  Flush(false);
}

}  // namespace qv::watch
