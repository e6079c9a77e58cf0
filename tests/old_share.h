// The stand-in share of a release from before the newer routes
// (bin/fakes/old_share): on a free loopback port, with its token, ended
// when the object goes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "base/spawn.h"
#include "base/testing/testing.h"

namespace qv::testing {

class OldShare {
 public:
  explicit OldShare(std::string token) : token_(std::move(token)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(fd);
    auto child = base::spawn({.argv = {base::testing::program("fakes/old_share"), "__agent",
                                       "--port", std::to_string(port)},
                              .env_set = {"QUORVEL_TOKEN=" + token_}});
    EXPECT_TRUE(child);
    if (child) pid_ = child->pid;
  }
  ~OldShare() {
    if (pid_ <= 1) return;
    ::kill(pid_, SIGTERM);
    base::wait_child(pid_);
  }
  OldShare(const OldShare&) = delete;
  OldShare& operator=(const OldShare&) = delete;

  const std::string& token() const { return token_; }
  int port = 0;

 private:
  std::string token_;
  int pid_ = 0;
};

}  // namespace qv::testing
