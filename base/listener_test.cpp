#include "base/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/testing/testing.h"

namespace base {
namespace {

// A socket of the family and type, bound to the loopback (or, for a local
// socket, to a path in the folder), listening when asked.
int make_socket(int family, int type, bool listening, const std::string& dir) {
  int fd = ::socket(family, type, 0);  // without close-on-exec, as handed on
  EXPECT_GE(fd, 0);
  int rc = -1;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = dir + "/s";
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  EXPECT_EQ(rc, 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

TEST(AdoptListener, ATcpListenerOnlyMarkedCloseOnExec) {
  struct Case {
    const char* name;
    int family, type;
    bool listening;
    const char* host;  // nullptr: refused
  } cases[] = {
      {"v4 listener", AF_INET, SOCK_STREAM, true, "127.0.0.1"},
      {"v6 listener", AF_INET6, SOCK_STREAM, true, "::1"},
      {"bound, not listening", AF_INET, SOCK_STREAM, false, nullptr},
      {"datagrams", AF_INET, SOCK_DGRAM, false, nullptr},
      {"a local listener", AF_UNIX, SOCK_STREAM, true, nullptr},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    int fd = make_socket(c.family, c.type, c.listening, dir.path());
    auto l = adopt_listener(fd);
    if (!c.host) {
      ASSERT_FALSE(l) << c.name;
      EXPECT_EQ(l.error().text(),
                "descriptor " + std::to_string(fd) + " is not a listening TCP socket")
          << c.name;
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name << ": left as it was";
    } else {
      ASSERT_TRUE(l) << c.name << ": " << l.error().text();
      EXPECT_EQ(l->fd, fd);
      EXPECT_EQ(l->host, c.host) << c.name;
      EXPECT_GT(l->port, 0) << c.name;
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.name;
    }
    ::close(fd);
  }
  int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (int fd : {-1, file, 1000}) EXPECT_FALSE(adopt_listener(fd)) << fd;
  ::close(file);
}

}  // namespace
}  // namespace base
