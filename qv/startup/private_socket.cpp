#include "qv/startup/private_socket.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace qv::startup {

namespace {

// $TMPDIR when it is an absolute folder whose socket paths fit, else /tmp.
std::string temporary_root(size_t room) {
  const char* t = std::getenv("TMPDIR");
  std::string root = t && *t == '/' ? t : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || root.size() + room >= sizeof(sockaddr_un{}.sun_path) || !base::is_dir(root))
    return "/tmp";
  return root;
}

// The socket address of the path; false when it is too long for one.
bool address(const std::string& path, sockaddr_un* a) {
  *a = {};
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  path.copy(a->sun_path, path.size());
  return true;
}

base::Result<base::Fd> listen_on(const std::string& path) {
  sockaddr_un a;
  if (!address(path, &a)) return base::fail("listen unix " + path + ": too long");
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::fail(base::sys_error(errno, "listen unix " + path));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0)
    return base::fail(base::sys_error(errno, "listen unix " + path));
  return fd;
}

// Whether something listens on the Unix socket at the path: false only when
// the kernel says nobody does.
bool listened(const std::string& path) {
  sockaddr_un a;
  if (!address(path, &a)) return true;
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return true;
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ||
         errno != ECONNREFUSED;
}

}  // namespace

void PrivateSocket::SweepStale(std::string_view prefix, std::string_view name) {
  const std::string root = temporary_root(1 + prefix.size() + 7 + 1 + name.size());
  const std::string start = std::string(prefix) + "-";
  DIR* d = ::opendir(root.c_str());
  if (!d) return;
  const auto now = std::chrono::system_clock::now();
  while (dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (!entry.starts_with(start) || entry.size() != start.size() + 6) continue;
    const std::string dir = root + "/" + entry, path = dir + "/" + std::string(name);
    struct stat st {};
    // Ours alone: a folder (not a link) of this user, 0700, with the socket.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700)
      continue;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        now - std::chrono::system_clock::from_time_t(st.st_mtime) < std::chrono::minutes(1) ||
        listened(path))
      continue;
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());  // only when nothing else is in it
  }
  ::closedir(d);
}

base::Result<PrivateSocket> PrivateSocket::Listen(std::string_view prefix, std::string_view name) {
  // "/<prefix>-XXXXXX/<name>" after the root.
  const size_t room = 1 + prefix.size() + 7 + 1 + name.size();
  std::string tmpl = temporary_root(room) + "/" + std::string(prefix) + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return base::fail(base::sys_error(errno, "mkdir " + tmpl));
  PrivateSocket s;
  s.dir_ = tmpl;
  s.path_ = tmpl + "/" + std::string(name);
  // mkdtemp's 0700 less the umask: no more than this user, and all of that.
  if (::chmod(s.dir_.c_str(), 0700) != 0)
    return base::fail(base::sys_error(errno, "chmod " + s.dir_));
  auto fd = listen_on(s.path_);
  if (!fd) return std::unexpected(fd.error());
  s.listener_ = std::move(*fd);
  return s;
}

PrivateSocket::PrivateSocket(PrivateSocket&& o) noexcept
    : dir_(std::exchange(o.dir_, {})),
      path_(std::exchange(o.path_, {})),
      listener_(std::move(o.listener_)) {}

PrivateSocket& PrivateSocket::operator=(PrivateSocket&& o) noexcept {
  if (this != &o) {
    Remove();
    dir_ = std::exchange(o.dir_, {});
    path_ = std::exchange(o.path_, {});
    listener_ = std::move(o.listener_);
  }
  return *this;
}

base::Status PrivateSocket::ListenAgain() {
  listener_ = {};
  ::unlink(path_.c_str());
  auto fd = listen_on(path_);
  if (!fd) return base::fail(fd.error());
  listener_ = std::move(*fd);
  return {};
}

void PrivateSocket::Remove() {
  listener_ = {};
  if (dir_.empty()) return;
  ::unlink(path_.c_str());
  ::rmdir(dir_.c_str());
  dir_.clear();
  path_.clear();
}

}  // namespace qv::startup
