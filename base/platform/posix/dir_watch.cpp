#include "base/dir_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace base {

namespace {

// A file written, closed after writing, or put in place by a rename.
constexpr uint32_t kChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;
constexpr uint32_t kRemovals = IN_DELETE | IN_MOVED_FROM | IN_MOVE_SELF;

void drain(int fd) {
  std::array<char, 4096> buf;
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
}

}  // namespace

DirWatch::DirWatch(bool removals)
    : removals_(removals),
      notify_fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      interrupt_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

DirWatch::~DirWatch() {
  if (notify_fd_ >= 0) ::close(notify_fd_);
  if (interrupt_fd_ >= 0) ::close(interrupt_fd_);
}

void DirWatch::Watch(const std::set<std::string>& dirs) {
  if (notify_fd_ < 0) return;
  for (auto it = wds_.begin(); it != wds_.end();) {
    if (dirs.contains(it->first)) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(notify_fd_, it->second);
    it = wds_.erase(it);
  }
  for (const auto& d : dirs) Add(d);
}

bool DirWatch::Add(const std::string& dir) {
  if (notify_fd_ < 0 || dir.empty()) return false;
  if (wds_.contains(dir)) return true;
  // A folder that cannot be watched is looked at on the waiter's pace.
  int wd = ::inotify_add_watch(notify_fd_, dir.c_str(), kChanges | (removals_ ? kRemovals : 0));
  if (wd < 0) return false;
  wds_[dir] = wd;
  return true;
}

bool DirWatch::Wait(std::chrono::milliseconds limit) {
  std::array<pollfd, 2> fds{pollfd{notify_fd_, POLLIN, 0}, pollfd{interrupt_fd_, POLLIN, 0}};
  int n = ::poll(fds.data(), fds.size(), static_cast<int>(limit.count()));
  if (n <= 0) return false;
  if (fds[1].revents & POLLIN) drain(interrupt_fd_);
  if (!(fds[0].revents & POLLIN)) return false;
  return take();
}

bool DirWatch::Poll() {
  return notify_fd_ >= 0 && take();
}

bool DirWatch::Pending() const {
  int n = 0;
  return notify_fd_ >= 0 && ::ioctl(notify_fd_, FIONREAD, &n) == 0 && n > 0;
}

bool DirWatch::PollNamed(std::vector<Notice>& out) {
  bool lost = false;
  if (notify_fd_ >= 0) take(&out, &lost);
  return !lost;
}

bool DirWatch::take(std::vector<Notice>* named, bool* lost) {
  // A folder let go leaves a notice of its own, which is no change unless
  // removals count.
  bool changed = false;
  std::map<int, const std::string*> dirs;
  if (named)
    for (const auto& [dir, wd] : wds_) dirs[wd] = &dir;
  alignas(inotify_event) std::array<char, 4096> buf;
  for (ssize_t got; (got = ::read(notify_fd_, buf.data(), buf.size())) > 0;) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
      const bool gone = e->mask & (IN_IGNORED | IN_MOVE_SELF);
      if (!gone || removals_) changed = true;
      if ((e->mask & IN_Q_OVERFLOW) && lost) *lost = true;
      if (named)
        if (auto d = dirs.find(e->wd); d != dirs.end())
          named->push_back({*d->second, e->len ? std::string(e->name) : std::string()});
      if (gone) {
        // A folder removed (or moved away) is watched no more: the next
        // Watch that names it watches it again.
        if (e->mask & IN_MOVE_SELF) ::inotify_rm_watch(notify_fd_, e->wd);
        std::erase_if(wds_, [&](const auto& kv) { return kv.second == e->wd; });
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return changed;
}

void DirWatch::Interrupt() {
  if (interrupt_fd_ < 0) return;
  uint64_t one = 1;
  while (::write(interrupt_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace base
