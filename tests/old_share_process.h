// The stand-in share of a release from before the document and graph
// routes (tests/fakes/old_share) on a free loopback port, with its token;
// answering /api/version when made, ended when it goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "base/http_request.h"
#include "base/spawn.h"
#include "base/testing/testing.h"

namespace qv::testing {

class OldShareProcess {
 public:
  explicit OldShareProcess(std::string token) : token_(std::move(token)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::close(fd);
    auto child = base::spawn({.argv = {base::testing::program("fakes/old_share"), "__agent",
                                       "--port", std::to_string(port_)},
                              .env_set = {"QUORVEL_TOKEN=" + token_}});
    if (!child) return;
    pid_ = child->pid;
    // Listening before the test asks it anything.
    for (int i = 0; i < 200 && !up_; ++i) {
      base::HttpRequest r;
      r.method = "GET";
      r.port = port_;
      r.target = "/api/version";
      r.headers = {{"x-quorvel-token", token_}};
      r.limit = std::chrono::seconds(1);
      auto got = base::http_request(r);
      up_ = got && got->status == 200;
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~OldShareProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    base::wait_child(pid_);
  }
  OldShareProcess(const OldShareProcess&) = delete;
  OldShareProcess& operator=(const OldShareProcess&) = delete;

  bool up() const { return up_; }
  int port() const { return port_; }

 private:
  std::string token_;
  int port_ = 0;
  int pid_ = 0;
  bool up_ = false;
};

}  // namespace qv::testing
