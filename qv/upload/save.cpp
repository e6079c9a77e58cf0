// Storing one upload: its head decides its kind and limit, the free disk is
// measured, and the rest of the body streams into a partial file of a day
// folder through one fixed buffer; the whole file, synced, takes its name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <variant>

#include "base/fs.h"
#include "base/random.h"
#include "qv/upload/days.h"
#include "qv/upload/types.h"
#include "qv/upload/upload.h"

namespace qv::upload {

namespace {

constexpr size_t kHead = 512;
constexpr int64_t kMiB = 1 << 20;

SaveError tooLarge(int64_t max) {
  return {413, base::Error(std::string(kTooLarge)), max, std::nullopt};
}

SaveError diskFull(uint64_t free) {
  return {507, base::Error(std::string(kDiskFull)), std::nullopt, static_cast<int64_t>(free)};
}

// A write or close of the stored file that failed (errno `err`): the
// server's own failure, never the client's: the disk's room (507) or
// another fault of the disk (500).
SaveError storeFailed(int err, base::Error e) {
  if (err == ENOSPC || err == EDQUOT)
    return {507, base::Error(std::string(kDiskFull), std::move(e)), std::nullopt, std::nullopt};
  return {500, std::move(e), std::nullopt, std::nullopt};
}

// Reads the body up to the limit, and below the free-disk floor when asked
// to watch it; fills `err` with a failure's kind.
class Guarded {
 public:
  Guarded(api::BodyReader& body, int64_t left, int64_t max,
          std::function<std::optional<uint64_t>()> free, int64_t floor)
      : body_(body), left_(left), max_(max), free_(std::move(free)), floor_(floor) {}

  // Bytes read into buf (0 at the end), or the failure.
  std::variant<size_t, SaveError> read(char* buf, size_t n) {
    if (left_ < 0) return tooLarge(max_);
    size_t ask = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_ + 1));
    auto got = body_.Read(buf, ask);
    if (!got) return status(got.error());
    left_ -= static_cast<int64_t>(*got);
    size_t k = *got;
    if (left_ < 0) return tooLarge(max_);
    if (free_) {
      int64_t before = seen_ / kMiB;
      seen_ += static_cast<int64_t>(k);
      if (seen_ / kMiB != before)
        if (auto f = free_(); f && static_cast<int64_t>(*f) < floor_) {
          delivered_ = k;
          return diskFull(*f);
        }
    }
    return k;
  }
  // Bytes of the last read that came with a DiskFull and are still written.
  size_t delivered() const { return delivered_; }

  static SaveError status(const base::Error& e) {
    if (e.is(base::ErrorKind::TooLarge)) return {413, e, std::nullopt, std::nullopt};
    return {400, e, std::nullopt, std::nullopt};
  }

 private:
  api::BodyReader& body_;
  int64_t left_, max_;
  std::function<std::optional<uint64_t>()> free_;
  int64_t floor_;
  int64_t seen_ = 0;
  size_t delivered_ = 0;
};

// A new partial file of the folder: the body goes there until it is whole.
base::Result<std::pair<int, std::string>> createPartial(const std::string& folder) {
  for (int tries = 0; tries < 8; ++tries) {
    std::string path = base::join(folder, std::string(kPartialPrefix) + base::random_hex(8));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return std::make_pair(fd, path);
    if (errno != EEXIST) return base::fail(base::sys_error(errno, "create " + path));
  }
  return base::fail(base::Error("create a partial upload in " + folder + ": every name taken"));
}

// The whole file under the stem and extension, or "<stem>-<n>", never over
// another: the name is taken only once the bytes are on the disk.
base::Result<std::string> publish(const std::string& partial, const std::string& folder,
                                  const std::string& stem, const std::string& ext) {
  auto take = [&](const std::string& path) {
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the exclusive rename: a new link is exclusive too.
    if (::link(partial.c_str(), path.c_str()) != 0) return -1;
    ::unlink(partial.c_str());
    return 0;
  };
  for (int n = 1; n <= 1000; ++n) {
    std::string path =
        n <= 999 ? base::join(folder, n == 1 ? stem + ext : stem + "-" + std::to_string(n) + ext)
                 : base::join(folder, stem + "-" + base::random_hex(6) + ext);
    if (take(path) == 0) return path;
    if (errno != EEXIST) return base::fail(base::sys_error(errno, "rename to " + path));
  }
  return base::fail(base::Error("name an upload in " + folder + ": every name taken"));
}

// The folder's entries made durable (the rename of a whole upload).
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::pair<Result, std::optional<SaveError>> Service::SaveSized(const std::string& name,
                                                               const std::string& contentType,
                                                               int64_t declared,
                                                               api::BodyReader& body) {
  auto failed = [](SaveError e) { return std::make_pair(Result{}, std::optional<SaveError>(e)); };
  std::string head(kHead, '\0');
  size_t got = 0;
  while (got < kHead) {
    auto n = body.Read(head.data() + got, kHead - got);
    if (!n) return failed(Guarded::status(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  if (head.empty()) return failed({400, base::Error("empty file")});

  std::string ext = lowerExt(name);
  auto type = Allowed(head, ext, contentType);
  if (!type) return failed({415, base::Error("unsupported type")});
  std::string storedExt = !ext.empty() && extFits(*type, ext) ? ext : extFor(*type);
  int64_t max = limit(*type);
  if (declared > max || static_cast<int64_t>(head.size()) > max) return failed(tooLarge(max));

  std::optional<uint64_t> measured = free();
  if (measured) {
    int64_t need = declared > 0 ? declared : static_cast<int64_t>(head.size());
    if (static_cast<int64_t>(*measured) - need < o_.Floor) return failed(diskFull(*measured));
  }
  std::function<std::optional<uint64_t>()> watch;
  if (declared <= 0 && measured) watch = [this] { return free(); };
  Guarded rest(body, max - static_cast<int64_t>(head.size()), max, watch, o_.Floor);

  Clock::time_point t = o_.Now();
  prune(t);
  std::string day = base::join(o_.Dir, localDate(t));
  if (auto s = base::make_dirs(day, 0700); !s) return failed({500, s.error()});
  ::chmod(o_.Dir.c_str(), 0700);
  ::chmod(day.c_str(), 0700);

  size_t sep = name.find_last_of("/\\");
  std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
  if (size_t dot = last.rfind('.'); dot != std::string::npos) last.resize(dot);
  std::string stem = SafeName(last);
  if (stem.empty()) {
    std::time_t s = Clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&s, &tm);
    char buf[8];
    std::strftime(buf, sizeof buf, "%H%M%S", &tm);
    stem = std::string("upload-") + buf;
  }
  // A crash mid-body leaves only a partial file, which no listing shows and
  // the next start sweeps.
  auto file = createPartial(day);
  if (!file) return failed({500, file.error()});
  auto [fd, partial] = *file;

  std::optional<SaveError> err;
  int64_t written = 0;
  if (auto s = base::write_all(fd, head); !s) {
    err = storeFailed(errno, s.error());
  } else {
    written = static_cast<int64_t>(head.size());
  }
  std::string buf(256 * 1024, '\0');
  while (!err) {
    auto r = rest.read(buf.data(), buf.size());
    if (auto* e = std::get_if<SaveError>(&r)) {
      if (rest.delivered() > 0)
        (void)base::write_all(fd, std::string_view(buf).substr(0, rest.delivered()));
      err = *e;
      break;
    }
    size_t n = std::get<size_t>(r);
    if (n == 0) break;
    if (auto s = base::write_all(fd, std::string_view(buf).substr(0, n)); !s) {
      err = storeFailed(errno, s.error());
      break;
    }
    written += static_cast<int64_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = storeFailed(errno, base::sys_error(errno, "sync"));
  if (::close(fd) != 0 && !err) err = storeFailed(errno, base::sys_error(errno, "close"));
  std::string path;
  if (!err) {
    if (auto named = publish(partial, day, stem, storedExt))
      path = *named;
    else
      err = storeFailed(errno, named.error());
  }
  if (err) {
    ::unlink(partial.c_str());
    return failed(*err);
  }
  syncFolder(day);
  return {Result{path, base::basename(path), written, *type, false, ""}, std::nullopt};
}

bool IsPartial(std::string_view name) {
  return name.starts_with(kPartialPrefix);
}

std::vector<std::string> Service::SweepPartial() {
  std::vector<std::string> swept;
  DIR* root = ::opendir(o_.Dir.c_str());
  if (!root) return swept;
  while (dirent* e = ::readdir(root)) {
    if (!isDay(e->d_name)) continue;
    std::string day = base::join(o_.Dir, e->d_name);
    struct stat st;
    if (::lstat(day.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    DIR* d = ::opendir(day.c_str());
    if (!d) continue;
    while (dirent* f = ::readdir(d)) {
      if (!IsPartial(f->d_name)) continue;
      std::string path = base::join(day, f->d_name);
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // One still coming (another share's, in a hand-over) is written to
      // far more often than this.
      const auto idle = std::chrono::system_clock::now() -
                        std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
      if (idle >= kPartialIdle && ::unlink(path.c_str()) == 0) swept.push_back(path);
    }
    ::closedir(d);
  }
  ::closedir(root);
  return swept;
}

int64_t Service::limit(const std::string& type) const {
  return IsVideo(type) ? o_.MaxVideo : o_.Max;
}

std::optional<DiskSpace> Service::space() const {
  if (!o_.Space) return std::nullopt;
  std::string dir = base::clean_path(o_.Dir);
  for (;;) {
    if (auto s = o_.Space(dir)) return *s;
    if (dir == "/" || dir == "." || dir.empty()) return std::nullopt;
    std::string up = base::dirname(dir);
    if (up == dir) return std::nullopt;
    dir = up;
  }
}

std::optional<uint64_t> Service::free() const {
  if (!o_.Space || o_.Floor < 0) return std::nullopt;
  auto s = space();
  if (!s || s->free == 0) return std::nullopt;
  return std::min<uint64_t>(s->free, uint64_t{1} << 62);
}

}  // namespace qv::upload
