#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/random.h"

namespace base {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno, "write"));
    }
    if (n == 0) return fail("write: no progress");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error(errno, "open " + path));
  std::string out;
  struct stat st {};
  // Read straight into the text, with room for the whole file and the byte
  // that would show it longer; a file that grows meanwhile gets more room.
  size_t room = 4096;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) room = static_cast<size_t>(st.st_size) + 1;
  size_t used = 0;
  int err = 0;
  for (bool more = true; more; room = used + 65536)
    out.resize_and_overwrite(room, [&](char* p, size_t n) {
      while (used < n) {
        ssize_t got = ::read(fd, p + used, n - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          if (got < 0) err = errno;
          more = false;
          break;
        }
        used += static_cast<size_t>(got);
      }
      return used;
    });
  ::close(fd);
  if (err) return fail(sys_error(err, "read " + path));
  return out;
}

Status write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(sys_error(errno, "open " + path));
  ::fchmod(fd, mode);
  auto st = write_all(fd, bytes);
  if (::close(fd) != 0 && st) return fail(sys_error(errno, "close " + path));
  if (!st) return fail(st.error().wrap("writing " + path));
  return {};
}

Status write_file_atomic(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string tmp = path + ".tmp-" + random_hex(6);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(sys_error(errno, "open " + tmp));
  ::fchmod(fd, mode);
  auto st = write_all(fd, bytes);
  if (st && ::fsync(fd) != 0) st = fail(sys_error(errno, "fsync"));
  if (::close(fd) != 0 && st) st = fail(sys_error(errno, "close"));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(sys_error(errno, "rename"));
  if (!st) {
    ::unlink(tmp.c_str());
    return fail(st.error().wrap("writing " + path));
  }
  return {};
}

Status make_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + path + ": not a directory");
  }
  std::string parent = dirname(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = make_dirs(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return fail(sys_error(errno, "mkdir " + path));
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status remove_all(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail("remove " + path + ": " + ec.message());
  return {};
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

bool plain_relative(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return false;
  size_t from = 0;
  for (;;) {
    size_t slash = rel.find('/', from);
    std::string_view seg =
        rel.substr(from, slash == std::string_view::npos ? rel.npos : slash - from);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

Result<Fd> open_dir_beneath(const std::string& root, std::string_view rel, bool create,
                            mode_t mode) {
  if (!rel.empty() && !plain_relative(rel))
    return fail(std::string(rel) + " is not a path below the folder");
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // The root itself is the caller's to trust; only what lies below is looked at.
  Fd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return fail(sys_error(errno, "the top folder"));
  size_t from = 0;
  while (from < rel.size()) {
    size_t slash = rel.find('/', from);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string seg(rel.substr(from, slash - from));
    std::string upto(rel.substr(0, slash));
    int fd = ::openat(at.get(), seg.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(at.get(), seg.c_str(), mode) != 0 && errno != EEXIST)
        return fail(sys_error(errno, "mkdir " + upto));
      fd = ::openat(at.get(), seg.c_str(), kFlags);
    }
    if (fd < 0) {
      int err = errno;
      struct stat st {};
      if ((err == ELOOP || err == ENOTDIR) &&
          ::fstatat(at.get(), seg.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(upto + " is a link");
        if (!S_ISDIR(st.st_mode)) return fail(upto + " is not a folder");
      }
      return fail(sys_error(err, upto));
    }
    at = Fd(fd);
    from = slash + 1;
  }
  return at;
}

Status remove_all_at(int dir, const std::string& name, std::string_view shown) {
  auto failed = [&](int err) { return fail(sys_error(err, "remove " + std::string(shown))); };
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status{} : failed(errno);
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      DIR* d = ::fdopendir(fd);
      if (!d) {
        int err = errno;
        ::close(fd);
        return failed(err);
      }
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
      }
      for (auto& n : names)
        if (auto s = remove_all_at(::dirfd(d), n, std::string(shown) + "/" + n); !s) {
          ::closedir(d);
          return s;
        }
      ::closedir(d);
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failed(errno);
      return {};
    }
    if (errno == ENOENT) return {};
    // Swapped for a link or a file since it was looked at: removed as one.
    if (errno != ELOOP && errno != ENOTDIR) return failed(errno);
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return failed(errno);
  return {};
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    std::string_view part =
        path.substr(at, slash == std::string_view::npos ? path.npos : slash - at);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return parts;
}

std::optional<std::string> clean_relative(std::string_view path) {
  std::vector<std::string_view> kept;
  for (std::string_view part : path_parts(path)) {
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (part != ".") {
      kept.push_back(part);
    }
  }
  std::string out;
  for (std::string_view p : kept) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string dirname(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

std::string basename(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string clean_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool abs = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!abs) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = abs ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string path_with(std::string_view path, std::string_view dir) {
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == dir) return std::string(path);
    at = end + 1;
  }
  if (path.empty()) return std::string(dir);
  return std::string(dir) + ":" + std::string(path);
}

std::string look_path(std::string_view name, bool skip_relative) {
  const char* env = std::getenv("PATH");
  return look_path_in(env ? env : "", name, skip_relative);
}

std::string look_path_in(std::string_view p, std::string_view name, bool skip_relative,
                         std::string_view relative_to, std::string_view skip_dir) {
  if (name.empty()) return "";
  const std::string skipped = skip_dir.empty() ? std::string() : clean_path(skip_dir);
  size_t start = 0;
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    if (colon == std::string_view::npos) colon = p.size();
    std::string dir(p.substr(start, colon - start));
    start = colon + 1;
    if (skip_relative && (dir.empty() || dir[0] != '/')) continue;
    if (dir.empty()) dir = ".";
    if (!relative_to.empty() && dir[0] != '/') dir = join(relative_to, dir);
    if (!skipped.empty() && clean_path(dir) == skipped) continue;
    std::string full = join(dir, name);
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return full;
  }
  return "";
}

}  // namespace base
