#include "base/testing/testing.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/testing/sandbox.h"

namespace base::testing {

TempDir::TempDir() {
  std::string tmpl = temp_root() + "/qv-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  (void)remove_all(path_);
}

std::string TempDir::operator/(const std::string& name) const {
  return join(path_, name);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string program(const std::string& name) {
  const char* dir = std::getenv("QV_TEST_BIN_DIR");
  return join(dir && *dir ? dir : QV_BIN_DIR_BUILT, name);
}

int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::string source_dir() {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  return dir && *dir ? dir : QV_SOURCE_DIR_BUILT;
}

}  // namespace base::testing
