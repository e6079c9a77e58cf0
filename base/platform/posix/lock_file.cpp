#include "base/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace base {

namespace {

// A link planted where the lock file goes would make us create or hold a
// file elsewhere: the last name must be the lock file itself.
int open_lock(const std::string& path, mode_t mode) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
}

}  // namespace

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void LockFile::release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

Result<LockFile> LockFile::acquire(const std::string& path, mode_t mode) {
  int fd = open_lock(path, mode);
  if (fd < 0) return fail(sys_error(errno, "open " + path));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return fail(sys_error(err, "lock " + path));
  }
  return LockFile(fd);
}

Result<LockFile> LockFile::acquire_for(const std::string& path, std::chrono::milliseconds limit,
                                       mode_t mode) {
  return acquire_within(path, Context::WithTimeout(limit), mode);
}

Result<LockFile> LockFile::acquire_within(const std::string& path, const Context& ctx,
                                          mode_t mode) {
  int fd = open_lock(path, mode);
  if (fd < 0) return fail(sys_error(errno, "open " + path));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockFile(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int err = errno;
      ::close(fd);
      return fail(sys_error(err, "lock " + path));
    }
    if (ctx.done()) {
      ::close(fd);
      if (ctx.cancelled && ctx.cancelled->load()) return fail(ErrorKind::Cancelled, "cancelled");
      return fail(ErrorKind::TimedOut, "timed out waiting for " + path);
    }
    // The shared files retry every 25 ms.
    std::this_thread::sleep_for(ctx.limit(std::chrono::milliseconds(25)));
  }
}

}  // namespace base
