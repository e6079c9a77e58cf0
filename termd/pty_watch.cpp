#include "termd/pty_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace termd {

namespace {

constexpr uint32_t kOutput = EPOLLIN | EPOLLET;

}  // namespace

PtyWatch::PtyWatch() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

PtyWatch::~PtyWatch() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status PtyWatch::add(int master, uint64_t key) {
  epoll_event ev{};
  ev.events = kOutput;
  ev.data.u64 = key;
  if (fd_ < 0 || ::epoll_ctl(fd_, EPOLL_CTL_ADD, master, &ev) != 0)
    return base::fail(std::string("cannot watch the terminal: ") + std::strerror(errno));
  return {};
}

void PtyWatch::want_room(int master, uint64_t key, bool want) {
  epoll_event ev{};
  ev.events = kOutput | (want ? EPOLLOUT : 0u);
  ev.data.u64 = key;
  (void)::epoll_ctl(fd_, EPOLL_CTL_MOD, master, &ev);
}

void PtyWatch::remove(int master) {
  (void)::epoll_ctl(fd_, EPOLL_CTL_DEL, master, nullptr);
}

size_t PtyWatch::take(Ready* out, size_t max) {
  constexpr size_t kBatch = 64;
  epoll_event ev[kBatch];
  int n;
  do {
    n = ::epoll_wait(fd_, ev, static_cast<int>(max < kBatch ? max : kBatch), 0);
  } while (n < 0 && errno == EINTR);
  for (int i = 0; i < n; ++i) {
    const uint32_t e = ev[i].events;
    out[i].key = ev[i].data.u64;
    out[i].hangup = (e & (EPOLLHUP | EPOLLERR)) != 0;
    out[i].readable = (e & EPOLLIN) != 0 || out[i].hangup;
    out[i].writable = (e & EPOLLOUT) != 0;
  }
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace termd
