/*
 * Carries a TCP exchange over IPv4 under one absolute deadline, set at connecting and kept for
 * sending and reading. The descriptor is non-blocking, so waiting is left to wait(), which polls
 * for the time still left instead of starting a fresh timeout per call. A connected object owns
 * its descriptor; a request goes out through send_all() before read_http_status() collects the
 * answer through read_some().
 */
#include "base/deadline_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace base {

Result<DeadlineSocket> DeadlineSocket::connect(const std::string& ipv4, int port,
                                               Deadline deadline) {
  in_addr a{};
  if (::inet_pton(AF_INET, ipv4.c_str(), &a) != 1) return fail("not an IPv4 address: " + ipv4);
  return connect(ntohl(a.s_addr), port, deadline);
}

Result<DeadlineSocket> DeadlineSocket::connect(uint32_t ipv4, int port, Deadline deadline) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (port <= 0 || port > 65535) return fail("no such port " + std::to_string(port));
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(ipv4);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(sys_error(errno, "socket"));
  // From here s owns fd, so the failure returns below close it through the destructor.
  DeadlineSocket s(fd, deadline);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fail(sys_error(errno, "connect"));
    if (!s.wait(POLLOUT)) return fail("timed out connecting");
    // Writable only means the attempt has ended; SO_ERROR tells how, with 0 for connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      return fail(sys_error(errno, "connect"));
    if (err != 0) return fail(sys_error(err, "connect"));
  }
  return s;
}

DeadlineSocket::DeadlineSocket(DeadlineSocket&& other) noexcept
    : fd_(other.fd_), deadline_(other.deadline_) {
  // Without this both destructors would close the same descriptor number.
  other.fd_ = -1;
}

DeadlineSocket& DeadlineSocket::operator=(DeadlineSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    deadline_ = other.deadline_;
    other.fd_ = -1;
  }
  return *this;
}

DeadlineSocket::~DeadlineSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool DeadlineSocket::wait(short events) const {
  for (;;) {
    // Worked out anew on each pass, so a poll interrupted by a signal goes on with the remainder.
    // Less than 1 ms left truncates to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline_ - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    // Error and hang-up events also end up here; the caller's next socket call reports them.
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

Status DeadlineSocket::send_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!wait(POLLOUT)) return fail("timed out sending the request");
    } else {
      return fail(sys_error(errno, "sending the request"));
    }
  }
  return {};
}

Result<size_t> DeadlineSocket::read_some(char* buf, size_t size) {
  for (;;) {
    if (!wait(POLLIN)) return fail("timed out reading the answer");
    ssize_t n = ::recv(fd_, buf, size, 0);
    // 0 is the peer's orderly close, returned as a success.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return fail(sys_error(errno, "reading the answer"));
  }
}

int DeadlineSocket::read_http_status() {
  std::string head;
  while (head.find("\r\n") == std::string::npos && head.size() < 1024) {
    char buf[512];
    auto n = read_some(buf, sizeof buf);
    if (!n || *n == 0) break;
    head.append(buf, *n);
  }
  // In "HTTP/1.1 204" index 8 is the space and 9 to 11 the digits, building 2, 20, 204. 0 means no
  // readable status.
  if (head.size() < 12 || head.compare(0, 7, "HTTP/1.") != 0 || head[8] != ' ') return 0;
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    code = code * 10 + (head[i] - '0');
  }
  return code;
}

}  // namespace base
