#include "base/fd_pass.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/random.h"

namespace base {
namespace {

// The abstract address of an inbox: a NUL, then a fixed prefix and the name.
socklen_t address(const std::string& name, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  const std::string path = "quorvel-fd-" + name;
  std::memcpy(a->sun_path + 1, path.data(), path.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
}

// One byte of message with room for one descriptor beside it.
struct OneFd {
  char byte = 0;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  OneFd() {
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
  }
  OneFd(const OneFd&) = delete;
  OneFd& operator=(const OneFd&) = delete;
};

bool peerIsMe(int fd) {
  ucred who{};
  socklen_t len = sizeof who;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &len) == 0 && who.uid == ::getuid();
}

}  // namespace

bool IsInboxName(const std::string& name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Result<FdInbox> FdInbox::Open() {
  FdInbox box;
  box.socket_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!box.socket_) return fail(sys_error(errno, "a socket for a descriptor"));
  box.name_ = random_hex(16);
  sockaddr_un a;
  const socklen_t len = address(box.name_, &a);
  if (::bind(box.socket_.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(box.socket_.get(), 4) != 0)
    return fail(sys_error(errno, "a socket for a descriptor"));
  return box;
}

Result<Fd> FdInbox::take(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("no descriptor came");
    pollfd p{socket_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return fail("no descriptor came");
    Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Another user may find the name: only this user's sender counts.
    if (!peer || !peerIsMe(peer.get())) continue;
    pollfd q{peer.get(), POLLIN, 0};
    if (::poll(&q, 1, static_cast<int>(std::max<int64_t>(1, left.count()))) <= 0) continue;
    OneFd one;
    ssize_t n;
    do {
      n = ::recvmsg(peer.get(), &one.m, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&one.m) : nullptr;
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
        c->cmsg_len != CMSG_LEN(sizeof(int)))
      continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return Fd(fd);
  }
}

Status SendFd(const std::string& inbox, int fd) {
  if (!IsInboxName(inbox)) return fail("not a descriptor inbox's name");
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return fail(sys_error(errno, "a socket for a descriptor"));
  sockaddr_un a;
  const socklen_t len = address(inbox, &a);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), len) != 0)
    return fail(sys_error(errno, "the descriptor's inbox"));
  if (!peerIsMe(s.get())) return fail("the descriptor's inbox is another user's");
  OneFd one;
  cmsghdr* c = CMSG_FIRSTHDR(&one.m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  ssize_t n;
  do {
    n = ::sendmsg(s.get(), &one.m, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return fail(sys_error(errno, "sending the descriptor"));
  return {};
}

}  // namespace base
