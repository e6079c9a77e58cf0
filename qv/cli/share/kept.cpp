#include "qv/cli/share/kept.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/random.h"
#include "qv/cli/share/launch.h"
#include "qv/cli/share/preflight.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeep = 3;

// The version a kept file's name carries, or "".
std::string versionOf(const std::string& name) {
  if (!name.starts_with("qv-")) return {};
  std::string v = name.substr(3);
  if (v.ends_with(".exe")) v.resize(v.size() - 4);
  return keepableVersion(v) ? v : std::string();
}

// Copies the open file to a new temporary sibling of `target` (never an
// existing file or a link), flushed to disk with mode 0755, and renames it
// over the target. Gives the SHA-256 of the bytes written.
base::Result<std::string> copyOver(int from, const std::string& source, const std::string& target) {
  std::string dir = base::dirname(target);
  if (auto r = base::make_dirs(dir, 0755); !r) return base::fail(r.error());
  std::string tmp = base::join(dir, ".qv-" + base::random_hex(8));
  int to = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (to < 0) return base::fail(base::sys_error(errno, "creating " + tmp));
  base::Sha256Stream digest;
  std::string failed;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = base::sys_error(errno, "copying " + source).text();
      break;
    }
    if (n == 0) break;
    digest.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failed = base::sys_error(errno, "copying " + source).text();
        break;
      }
      done += w;
    }
    if (!failed.empty()) break;
  }
  if (failed.empty() && (::fchmod(to, 0755) != 0 || ::fsync(to) != 0))
    failed = base::sys_error(errno, "copying " + source).text();
  if (::close(to) != 0 && failed.empty())
    failed = base::sys_error(errno, "copying " + source).text();
  if (failed.empty() && ::rename(tmp.c_str(), target.c_str()) != 0)
    failed = base::sys_error(errno, "putting " + target + " in place").text();
  if (!failed.empty()) {
    ::unlink(tmp.c_str());
    return base::fail(failed);
  }
  return digest.hex();
}

base::Result<std::string> copyPath(const std::string& source, const std::string& target) {
  int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return base::fail(base::sys_error(errno, "copying " + source));
  struct stat st {};
  base::Result<std::string> r =
      ::fstat(from, &st) == 0 && S_ISREG(st.st_mode)
          ? copyOver(from, source, target)
          : base::Result<std::string>(base::fail("copying " + source + ": not a regular file"));
  ::close(from);
  return r;
}

// The digest recorded in a kept copy's record, or "".
std::string recorded(const std::string& kept) {
  auto text = base::read_file(keptDigestFile(kept));
  if (!text || text->size() < 64) return {};
  std::string hex = text->substr(0, 64);
  bool ok = std::all_of(hex.begin(), hex.end(),
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return ok ? hex : std::string();
}

// The SHA-256 of a file read a block at a time.
base::Result<std::string> digestOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::sys_error(errno, "reading " + path));
  base::Sha256Stream digest;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::fail(base::sys_error(err, "reading " + path));
    }
    if (n == 0) break;
    digest.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return digest.hex();
}

// A kept copy that fails its check is never run: say why where the caller's
// output goes (a terminal, the keep-alive's or the share's log).
bool usable(const std::string& path) {
  auto checked = checkKept(path);
  if (checked) return true;
  // Kept before digests were recorded: a file of its own has the bytes it
  // was kept with and is recorded now; a second name of another file has
  // whatever that file became, and is not run.
  struct stat st {};
  if (recorded(path).empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_nlink > 1) {
      checked = base::fail("it is another file's second name, kept before digests were recorded");
    } else if (auto digest = digestOf(path)) {
      if (base::write_file_atomic(keptDigestFile(path),
                                  *digest + "  " + base::basename(path) + "\n", 0644))
        return true;
    }
  }
  std::fflush(stdout);
  std::fprintf(stderr, "  not running the kept %s: %s\n", path.c_str(),
               checked.error().text().c_str());
  return false;
}

}  // namespace

std::string keptDir() {
  return base::join(home::Dir(), "bin");
}

bool keepableVersion(const std::string& version) {
  if (version.empty() || version.front() == '.') return false;
  return std::all_of(version.begin(), version.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
  });
}

base::Status copyFile(const std::string& source, const std::string& target) {
  if (auto r = copyPath(source, target); !r) return base::fail(r.error());
  return {};
}

std::string keptDigestFile(const std::string& kept) {
  return base::join(base::dirname(kept), "." + base::basename(kept) + ".sha256");
}

base::Status keepCopy(const std::string& source, const std::string& target) {
  auto digest = copyPath(source, target);
  if (!digest) return base::fail(digest.error());
  // In sha256sum's form, so that `sha256sum -c` in the folder checks it too.
  auto recordedNow = base::write_file_atomic(keptDigestFile(target),
                                             *digest + "  " + base::basename(target) + "\n", 0644);
  if (!recordedNow) {
    // A copy nothing can check is never run: do not leave it.
    std::remove(target.c_str());
    return recordedNow;
  }
  return {};
}

base::Status checkKept(const std::string& path) {
  std::string want = recorded(path);
  if (want.empty()) return base::fail("no digest was recorded when it was kept");
  auto have = digestOf(path);
  if (!have) return base::fail(have.error());
  if (!base::constant_time_equal(*have, want))
    return base::fail("it changed since it was kept (its SHA-256 is not the one recorded)");
  return {};
}

void keepSelf(const std::string& spare) {
  const char* self = std::getenv("QUORVEL_SELF");
  const std::string& version = Version();
  if (!self || !*self || version == "dev" || !keepableVersion(version)) return;
  std::string target = base::join(keptDir(), "qv-" + version);
  // A copy of its own with its digest recorded is only touched. One that
  // shares its file with another name (a link that a rebuild in place
  // rewrites with the rest) or has no record is kept again.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      !recorded(target).empty()) {
    (void)::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
    return;
  }
  // The running program's own bytes: /proc/self/exe stays the file this
  // process runs even after another was put at its path.
  if (!keepCopy("/proc/self/exe", target)) {
    auto exe = selfPath();
    if (!exe || !keepCopy(*exe, target)) return;
  }
  auto kept = keptBinaries();
  for (size_t i = kKeep; i < kept.size(); ++i)
    if (spare.empty() || kept[i].path != spare) {
      std::remove(kept[i].path.c_str());
      std::remove(keptDigestFile(kept[i].path).c_str());
    }
}

std::vector<Kept> keptBinaries() {
  std::vector<std::pair<fs::file_time_type, Kept>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(keptDir(), ec)) {
    std::string v = versionOf(e.path().filename().string());
    if (v.empty() || !e.is_regular_file(ec)) continue;
    found.push_back({e.last_write_time(ec), {e.path().string(), v}});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Kept> out;
  for (auto& [_, k] : found) out.push_back(std::move(k));
  return out;
}

std::string keptVersion(const std::string& version) {
  if (!keepableVersion(version)) return {};
  for (const char* suffix : {"", ".exe"}) {
    std::string path = base::join(keptDir(), "qv-" + version + suffix);
    if (base::exists(path)) return usable(path) ? path : std::string();
  }
  return {};
}

Kept previousWorking(const std::string& version) {
  for (const Kept& k : keptBinaries()) {
    if (k.version == version || !usable(k.path)) continue;
    auto check = preflightOf(k.path);
    if (check || check.error().is(base::ErrorKind::Unsupported)) return k;
  }
  return {};
}

}  // namespace qv::cli
