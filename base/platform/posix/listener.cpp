#include "base/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "base/spawn.h"

namespace base {

Result<Listener> adopt_listener(int fd) {
  auto refuse = [fd] {
    return fail("descriptor " + std::to_string(fd) + " is not a listening TCP socket");
  };
  if (fd < 0) return refuse();
  int type = 0, protocol = 0, listening = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return refuse();
  len = sizeof protocol;
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_TCP)
    return refuse();
  len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
    return refuse();
  sockaddr_storage addr{};
  len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return refuse();
  Listener l;
  l.fd = fd;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    l.port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    l.port = ntohs(a->sin6_port);
  } else {
    return refuse();
  }
  l.host = text;
  set_cloexec(fd);
  return l;
}

bool peer_is_me(int fd) {
  ucred who{};
  socklen_t len = sizeof who;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &len) == 0 && who.uid == ::getuid();
}

Result<Listener> adopt_stream_listener(int fd) {
  int domain = 0;
  socklen_t len = sizeof domain;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX)
    return adopt_listener(fd);
  int type = 0, listening = 0;
  len = sizeof type;
  const bool stream =
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
  len = sizeof listening;
  sockaddr_un addr{};
  socklen_t alen = sizeof addr;
  if (!stream || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0 ||
      alen <= offsetof(sockaddr_un, sun_path) || addr.sun_path[0] == '\0')
    return fail("descriptor " + std::to_string(fd) + " is not a listening Unix socket");
  Listener l;
  l.fd = fd;
  l.path.assign(addr.sun_path, strnlen(addr.sun_path, alen - offsetof(sockaddr_un, sun_path)));
  set_cloexec(fd);
  return l;
}

}  // namespace base
