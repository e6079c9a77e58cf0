#include "tests/event_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

EventStream::EventStream(int port, const std::string& token, const std::string& target,
                         bool reading, const Headers& headers)
    : reading_(reading) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!reading) {
    // A small window, set before connecting, so that the unread answer
    // backs up to the server soon.
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) req += "x-quorvel-token: " + token + "\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  req += "\r\n";
  EXPECT_EQ(::send(fd_, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  reader_ = std::thread([this] { read(); });
}

EventStream::~EventStream() {
  stop_ = true;
  reader_.join();
  ::close(fd_);
}

void EventStream::Resume() {
  reading_ = true;
}

bool EventStream::Ended() const {
  return ended_;
}

std::vector<EventStream::Event> EventStream::events() {
  std::lock_guard l(mu_);
  return events_;
}

std::vector<std::string> EventStream::states(const std::string& pane) {
  std::vector<std::string> out;
  for (const auto& e : events())
    if (e.name == "pane" && e.data["id"] == pane) {
      std::string s = e.data["state"];
      if (out.empty() || out.back() != s) out.push_back(s);
    }
  return out;
}

bool EventStream::removed(const std::string& pane) {
  for (const auto& e : events())
    if (e.name == "pane-removed" && e.data["id"] == pane) return true;
  return false;
}

void EventStream::read() {
  std::string buf, name;
  int64_t id = 0;
  char chunk[65536];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (!reading_) {
      ::poll(nullptr, 0, 20);
      continue;
    }
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return;
    }
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "0") ended_ = true;  // the last chunk: the answer ended
      if (line.starts_with("event: ")) {
        name = line.substr(7);
      } else if (line.starts_with("id: ")) {
        id = std::stoll(line.substr(4));
      } else if (line.starts_with("data: ")) {
        std::lock_guard l(mu_);
        events_.push_back({name, id, nlohmann::ordered_json::parse(line.substr(6))});
      }
    }
  }
}

}  // namespace qv::testing
